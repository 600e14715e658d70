// Readers of the distributor stock replies (Ingram markup, the fixed-width replies of the
// Appalachian and Anchor stock servers) and of the HUB query's reply. Each returns the
// rows to write; the client writes them with the grid's row operations.
#pragma once

#include "model/StatusRow.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace zq {

// Stock layout cells, columns 0-7: vendor, warehouse, on hand, on order, committed,
// discount, date, retail price.
using StockRow = QStringList;

// Ingram reply body. No rows when "MatchingRecs" is not above 0
// or there is no "<Stock>" element; otherwise exactly five warehouse rows, read in order
// from the elements after "<Stock>" (missing elements read as empty names and zeros).
QList<StockRow> ReadIngramReply(QString reply);

// Fixed-width reply of kind 2 (Appalachian: "NV", "TN") or 3 (Anchor: "PA", with the list
// price of positions 59-64 in cents). Seven 19-character records from position 69; records
// with another code, and records cut short by the end of the reply, give no row.
QList<StockRow> ReadFixedWidthReply(const QString& reply, int kind);

// HUB reply body (what follows the HTTP header's blank line, or a bare answer whole): the
// first blank-separated word is the code and the rest, less its last character, the text.
StatusRow ReadHubReply(QString body);

} // namespace zq
