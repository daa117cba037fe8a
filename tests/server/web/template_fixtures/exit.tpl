shown
#exit
hidden
