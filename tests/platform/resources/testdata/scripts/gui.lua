-- gui
x = x or 1
