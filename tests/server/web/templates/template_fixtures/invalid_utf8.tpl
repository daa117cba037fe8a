ok Ã( broken
