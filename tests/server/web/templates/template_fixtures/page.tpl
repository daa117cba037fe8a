<html><title>#{title}</title>
#include "header.inc"
<ul>
#foreach in clients
#include "row.inc"
#endfor
</ul>
#include "footer.inc"
</html>
#exit
not shown #{title}
