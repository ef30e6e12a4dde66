// Texts that come from a peer or the portal (participant and contact names, e-mail addresses)
// shown where Qt would otherwise guess whether a text is markup: a tooltip.
#pragma once

#include <QString>

// The tooltip that shows text as typed: a text Qt would take for markup is escaped (and marked
// rich so that the escapes are rendered), any other text is returned as it is.
QString ZDPlainToolTip(const QString& text);
