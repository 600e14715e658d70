// GetTagValue: pulls the value that follows a tag out of a markup reply, consuming the
// reply as it goes, so that repeated calls walk forward through one buffer.
#pragma once

#include <QString>

namespace zq {

// Finds the first occurrence of tag in buffer (exact, case-sensitive; the empty tag is found
// at the start of any non-empty buffer). Not found: returns "" and leaves buffer unchanged.
// Found: buffer becomes the text after the tag, and the value is
//  - for the empty tag on text starting with "<": the inside of that tag (name and
//    attributes); buffer then starts after its ">";
//  - otherwise the text up to the next "<", or to the end of the buffer when no "<" follows;
//    a tag containing "/" also drops the first character of the new buffer (the ">" that
//    closes a closing tag).
// In the value "&amp;" becomes "&" (no other entity is decoded) and one leading ">" is dropped.
QString GetTagValue(QString& buffer, const QString& tag);

} // namespace zq
