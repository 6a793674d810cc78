#include "qv/cloud/postgres/pg_keys.h"

#include "qv/cloud/document_semantics.h"

namespace qv::cloud::postgres {

QString keyColumn(const QStringList &layout, const QString &field)
{
    const qsizetype at = layout.indexOf(field);
    Q_ASSERT(at >= 0);
    return QStringLiteral("keys[%1]").arg(at + 1);
}

QByteArray keysLiteral(const RecordMap &data, const QStringList &layout)
{
    QByteArray out("{");
    for (qsizetype i = 0; i < layout.size(); ++i) {
        if (i > 0)
            out.append(',');
        const auto v = documents::lookupField(data, layout.at(i));
        if (!v) {
            out.append("NULL");
            continue;
        }
        // An array element in double quotes, its backslash doubled: "\\x<hex>".
        out.append("\"\\\\x");
        out.append(documents::orderedKey(*v).toHex());
        out.append('"');
    }
    out.append('}');
    return out;
}

QByteArray keysLiteral(const QByteArray &body, const QStringList &layout)
{
    const auto v = documents::readStoredBody(body);
    return keysLiteral(v && v->isMap() ? v->toMap() : RecordMap(), layout);
}

} // namespace qv::cloud::postgres
