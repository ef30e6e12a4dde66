/* Reads a meeting file with libical and prints what it takes from it, one "key value" per line;
   texts as hexadecimal UTF-8 so that any character passes: ics_libical <file>. Exit 1 when the
   file is no calendar. */
#include <libical/ical.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A null text prints as an empty value, so the key's line is still there. The bytes are read as
   unsigned, which keeps a byte of 0x80 or more at two digits: "é" is C3 A9 in UTF-8 and prints as
   c3a9. */
static void PrintHex(const char* key, const char* text)
{
    printf("%s ", key);
    for (const unsigned char* p = (const unsigned char*)(text ? text : ""); *p; ++p)
        printf("%02x", *p);
    printf("\n");
}

int main(int argc, char** argv)
{
    /* A wrong argument count exits with 2, apart from the 1 of a file that cannot be used. */
    if (argc != 2)
        return 2;
    FILE* file = fopen(argv[1], "rb");
    if (!file)
        return 1;
    fseek(file, 0, SEEK_END);
    const long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    /* The extra zeroed byte ends the string for the parser: a file of 10 bytes gets a buffer of
       11. */
    char* text = calloc((size_t)size + 1, 1);
    if (!text || fread(text, 1, (size_t)size, file) != (size_t)size)
        return 1;
    fclose(file);
    icalcomponent* calendar = icalparser_parse_string(text);
    /* The parsed tree does not refer to this buffer, so it can go before the tree is read. */
    free(text);
    if (!calendar || icalcomponent_isa(calendar) != ICAL_VCALENDAR_COMPONENT)
        return 1;
    printf("errors %d\n", icalcomponent_count_errors(calendar));
    printf("events %d\n", icalcomponent_count_components(calendar, ICAL_VEVENT_COMPONENT));
    icalcomponent* event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
    if (event) {
        const struct icaltimetype start = icalcomponent_get_dtstart(event);
        const struct icaltimetype end = icalcomponent_get_dtend(event);
        printf("start %s\n", icaltime_as_ical_string(start));
        printf("start_utc %d\n", icaltime_is_utc(start));
        printf("end %s\n", icaltime_as_ical_string(end));
        PrintHex("summary", icalcomponent_get_summary(event));
        PrintHex("location", icalcomponent_get_location(event));
        PrintHex("description", icalcomponent_get_description(event));
        PrintHex("uid", icalcomponent_get_uid(event));
        printf("alarms %d\n", icalcomponent_count_components(event, ICAL_VALARM_COMPONENT));
        icalcomponent* alarm = icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT);
        icalproperty* trigger = alarm ? icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY) : NULL;
        /* Without an alarm or a trigger the line is left out, so a missing reminder differs from
           one at 0. The number is in seconds: -PT15M prints -900. */
        if (trigger)
            printf("trigger %d\n", icaldurationtype_as_int(icalproperty_get_trigger(trigger).duration));
    }
    icalcomponent_free(calendar);
    return 0;
}
