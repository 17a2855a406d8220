// Entry of the phone library drawer.
