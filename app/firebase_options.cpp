/*
 * Copies fixed sets of keys from the installation settings into two maps. Each map is built on its
 * first call and kept until the process ends, so later changes to the settings do not reach it.
 */
#include "firebase_options.h"

#include <qv/settings.h>

namespace {

qv::RecordMap pick(const qv::RecordMap &source, std::initializer_list<const char *> keys)
{
    qv::RecordMap out;
    for (const char *k : keys) {
        const QString key = QString::fromLatin1(k);
        // A missing or non-string value becomes an empty string, so every listed key exists in the
        // result.
        out.insert(key, source.value(key).isString() ? source.value(key) : qv::Value(QString()));
    }
    return out;
}

} // namespace

const qv::RecordMap &windowsConfig()
{
    static const qv::RecordMap config =
        pick(qv::InstallationSettings::instance().windowsConfig,
             {"apiKey", "appId", "messagingSenderId", "projectId", "databaseURL", "storageBucket", "iosBundleId"});
    return config;
}

const qv::RecordMap &defaultFirebaseOptions()
{
    static const qv::RecordMap options =
        pick(qv::InstallationSettings::instance().defaultOptions,
             {"apiKey", "appId", "messagingSenderId", "projectId", "authDomain", "databaseURL", "storageBucket",
              "measurementId"});
    return options;
}
