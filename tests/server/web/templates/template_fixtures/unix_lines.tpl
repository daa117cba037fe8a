one
two

three
