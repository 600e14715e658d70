// The Prometheus text exposition format (version 0.0.4) of the health state: one "# HELP"
// and one "# TYPE" line per family, then its samples, labels sorted; a family without
// samples is left out. Label values are escaped (backslash, double quote, line feed).
#pragma once

#include "metrics/HealthMetrics.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace zq {

QByteArray ExpositionText(const HealthState& state);

// The --check file: check_ok per item (1 unless it failed) and the time of the check.
QByteArray CheckExpositionText(const QList<std::pair<QString, bool>>& items, double now);

// A sample value: integers without a fraction, others in the shortest exact-enough form,
// infinities as +Inf / -Inf.
QString FormatSampleValue(double value);
QString EscapeLabelValue(const QString& value);

} // namespace zq
