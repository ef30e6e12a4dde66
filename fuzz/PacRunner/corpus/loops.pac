10.0.0.1
function FindProxyForURL(url, host) { for (;;) {} }
