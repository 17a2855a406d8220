// Entry of the sign-in module.
