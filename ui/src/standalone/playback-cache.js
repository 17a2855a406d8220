// Filled by its own module work; kept standalone so it is served as its own file.
export {};
