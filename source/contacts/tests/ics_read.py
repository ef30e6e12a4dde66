#!/usr/bin/env python3
"""Reads a meeting file with python3-icalendar and prints what a calendar program would take
from it, as JSON: ics_read.py <file>. Exit 3 when icalendar is not installed."""
import json
import sys

try:
    import icalendar
except ImportError:
    sys.exit(3)

with open(sys.argv[1], "rb") as f:
    calendar = icalendar.Calendar.from_ical(f.read())
events = [c for c in calendar.walk() if c.name == "VEVENT"]
out = {"events": len(events), "calendars": len([c for c in calendar.walk() if c.name == "VCALENDAR"]),
       "prodid": str(calendar.get("PRODID", "")), "version": str(calendar.get("VERSION", ""))}
if events:
    e = events[0]
    start, end = e.decoded("DTSTART"), e.decoded("DTEND")
    alarms = [c for c in e.walk() if c.name == "VALARM"]
    out.update({
        "uid": str(e.get("UID", "")),
        "start": start.strftime("%Y-%m-%dT%H:%M:%S"), "start_utc": start.utcoffset() is not None and start.utcoffset().total_seconds() == 0,
        "end": end.strftime("%Y-%m-%dT%H:%M:%S"),
        "summary": str(e.get("SUMMARY", "")), "location": str(e.get("LOCATION", "")),
        "description": str(e.get("DESCRIPTION", "")),
        "alarms": len(alarms),
        "trigger": alarms[0].decoded("TRIGGER").total_seconds() if alarms else None,
        "action": str(alarms[0].get("ACTION", "")) if alarms else "",
    })
print(json.dumps(out))
