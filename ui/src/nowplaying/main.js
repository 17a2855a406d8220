// Entry of the phone now-playing sheet.
