/*
 * Hands the whole process to nuvra::run, which never returns here.
 */
#include "app/run.h"

int main() { nuvra::run(); }
