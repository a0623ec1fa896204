return 120
