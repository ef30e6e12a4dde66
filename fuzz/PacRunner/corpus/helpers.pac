cdn1.example.org
function FindProxyForURL(url, host) {
  if (dnsDomainIs(host, ".corp.example.com")) return "DIRECT";
  if (shExpMatch(host, "cdn?.example.org")) return "PROXY cdn:81; SOCKS s:1; DIRECT";
  if (isInNet(host, "10.0.0.0", "255.0.0.0")) return "HTTPS h:443";
  return weekdayRange("MON", "FRI") && timeRange(8, 18) && dateRange("JAN", "DEC") ? "DIRECT" : "PROXY x:1";
}
