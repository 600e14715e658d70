// The requests the socket client writes on connect for the stock and HUB lookups.
#pragma once

#include <QString>

namespace zq {

// The distributor service's fixed store credential that opens every raw stock request.
inline constexpr char kStockServerCredential[] = "583920174665203KEYPHRASEXQR771920";

// "GET " target " HTTP/1.0", the two Accept lines, an empty line and one more CR LF.
QString BuildGetRequest(const QString& target);
// The 33-character credential and the item cut or blank-padded to 13 characters.
QString BuildRawStockRequest(const QString& item);

} // namespace zq
