// The Symtio activation: the form body and HTTP/1.0 POST built from the host's SY fields,
// and the reading of the service's markup answer into a code and a text.
#pragma once

#include "model/StatusRow.h"

#include <QString>

namespace zq {

// Form body from the SY fields (ISBN, activation code, price, action, tax charged, postal
// code, blank-separated; missing ones empty): san, password, isbn, price, activationcode,
// taxcharged, postalcode, transactionid (TransactionIds.h), action (lower case), joined by
// "&", values as received.
QString BuildSymtioBody(QString fields, const QString& san, const QString& password, const QString& transactionId);

// "POST /" path " HTTP/1.0", Host, Content-type and Content-length (the body only), an empty
// line, the body and one more CR LF.
QString BuildSymtioRequest(const QString& path, const QString& host, const QString& body);

// The answer: "210" "Activated"/"Deactivated" when an activation status is present and says
// so (any case), "989" "Error" for another status, "989" with the error description, or
// "-1" "SERVICE UNAVAILABLE" when neither element is there. An error description that is
// not followed by a "<" at least four characters on reads as "989" "Error".
StatusRow ReadSymtioReply(const QString& reply);

} // namespace zq
