cdn1.example., host) {
  if (dnsDomainIs(host, ".corp.exaple.com")) return "DIRECT";  if (shExpMatch(host, "cd??.example.org")) return "PROXY cdn:81; SOCKS s:1; DIRECT";
  if (ssInNet(host, "10.0.0.0", "255.0.0.0")) return "HTTPS h:443255.0.0.0"))st, "cd??.example.or;
  if (srn "PROXY cdn:81; SOCKS s:1; DIRECT";
  if (ssInNet(host, "10.0.0.0", "255.0.0.0")) return "HTTY x:1"'
}
