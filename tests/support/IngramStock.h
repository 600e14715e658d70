// The stock service's reply the end-to-end tests serve, and the host lines it makes: five
// warehouses of one title, under the stock header.
#pragma once

#include <QByteArray>

namespace zq::test {

inline const QByteArray kStockHeader = "Vendor\tDC\tHand\tOrder\tCmtd\tDisc\tDate\tRetail\r\n";
inline const QByteArray kIngramReply =
    "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<Response><MatchingRecs>1</MatchingRecs>"
    "<Product><PubListPrice>1234.5</PubListPrice><PubDate>012023</PubDate>"
    "<Discount>REG</Discount><Stock><NV><OnHand>1200</OnHand><OnOrder>3</OnOrder></NV>"
    "<TN><OnHand>0</OnHand><OnOrder>15</OnOrder></TN><PA><OnHand>7</OnHand><OnOrder>0</OnOrder></PA>"
    "<OR><OnHand>2</OnHand><OnOrder>1</OnOrder></OR><CH><OnHand>5</OnHand><OnOrder>2</OnOrder></CH>"
    "</Stock></Product></Response>";
inline const QByteArray kIngramRows = "Ingram\tNV\t1,200\t3\t\tREG\t01/2023\t$1,234.50\r\n"
                                      "Ingram\tTN\t0\t15\t\tREG\t01/2023\t$1,234.50\r\n"
                                      "Ingram\tPA\t7\t0\t\tREG\t01/2023\t$1,234.50\r\n"
                                      "Ingram\tOR\t2\t1\t\tREG\t01/2023\t$1,234.50\r\n"
                                      "Ingram\tCH\t5\t2\t\tREG\t01/2023\t$1,234.50\r\n";

} // namespace zq::test
