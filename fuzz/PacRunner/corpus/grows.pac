h
function FindProxyForURL(url, host) { var s = "x"; for (;;) s = s + s; }
