// The one record of the network lookup in flight, shared by the dispatcher (which fills it
// before a lookup) and the lookup client (whose socket handlers read and update it).
#pragma once

#include <QString>

namespace zq {

// Request kinds the dispatcher sets.
enum LookupKind : qint16 {
    IngramKind = 1,      // Ingram stock web service, GET of an absolute URL, port 80
    AppalachianKind = 2, // Appalachian stock server, raw request, port 5501
    AnchorKind = 3,      // Anchor stock server, raw request, port 5501
    HubKind = 7,         // HUB site (IH_SITE), GET of a path, port 80
    SymtioKind = 97,     // Symtio activation (SYM_SA), POST of a form, port 80
    GiftCardKind = 98,   // Givex message, or the store gift-card server's line dialogue
};

struct LookupState {
    qint16 iRequestKind = 0;
    QString sItem;        // ST/SS argument: the request line from its third character, untrimmed
    QString sRequestPath; // GET target (kinds 1, 7) or POST path (kind 97)
    QString sPayload;     // Symtio fields (97), Givex message or store request line (98)
    QString sReplyBuffer; // reply of the current lookup, single-byte text; emptied on connect
    bool bLookupDone = false;
};

} // namespace zq
