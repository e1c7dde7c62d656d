/*
 * Builds the translated line that tells where the figures come from. The source is matched without
 * regard to case, its label is translated, a local or mock source gets its sensors added, and the
 * result goes into the "data_source" text.
 */
#include "app/core/metrics/metrics_source.h"

#include "app/core/text/i18n.h"

#include <string_view>

namespace lumetra {

namespace {

// Driver and library names are the same in every language; a thermal zone
// is named by what the kernel calls its type.
QString sensor_name(const std::string& name) {
    // "thermal_zone:acpitz" loses its prefix, and "acpitz" is put into the translated phrase.
    constexpr std::string_view zone = "thermal_zone:";
    if (name.starts_with(zone))
        return i18n::tq("sensor_thermal_zone", {{"name", name.substr(zone.size())}});
    return QString::fromStdString(name);
}

}  // namespace

QString data_source_text(const std::string& source, const std::vector<std::string>& sensors) {
    const QString value = QString::fromStdString(source);
    const QString lower = value.toLower();
    // An unknown source keeps this label, its own text in the original case.
    QString label = value;
    bool local = false;
    if (lower == QLatin1String("aida64")) {
        label = i18n::tq("source_aida64");
    } else if (lower == QLatin1String("local") || lower == QStringLiteral("本地")) {
        label = i18n::tq("source_local");
        local = true;
    } else if (lower == QLatin1String("mock") || lower == QStringLiteral("模拟")) {
        label = i18n::tq("source_mock");
        local = true;
    }
    if (local) {
        QString names;
        for (const std::string& sensor : sensors) {
            // The separator is added only once there is text before it, so the list never starts
            // with one.
            if (!names.isEmpty()) names += i18n::tq("list_separator");
            names += sensor_name(sensor);
        }
        if (names.isEmpty()) names = i18n::tq("source_no_sensors");
        label = i18n::tq("source_with_sensors",
                         {{"source", label.toStdString()}, {"sensors", names.toStdString()}});
    }
    return i18n::tq("data_source", {{"value", label.toStdString()}});
}

}  // namespace lumetra
