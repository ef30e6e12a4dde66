intranet
function FindProxyForURL(url, host) {
  if (isPlainHostName(host)) return "DIRECT";
  return "PROXY p1.example:3128; PROXY p2.example:3128";
}
