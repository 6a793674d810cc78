#pragma once

#include <qv/value.h>

#include <QObject>
#include <QString>

// The report editor's layout model: editing mode, grid step and the element lists of the page's
// header, body and footer. Views that show it rebuild on changed().
class ReportEditorState : public QObject
{
    Q_OBJECT
public:
    explicit ReportEditorState(QObject *parent = nullptr);

    QString editingMode() const { return m_editingMode; }
    int gridStep() const { return m_gridStep; }
    const qv::ValueList &headerElements() const { return m_header; }
    const qv::ValueList &bodyElements() const { return m_body; }
    const qv::ValueList &footerElements() const { return m_footer; }

    void setEditingMode(const QString &mode);
    void setGridStep(int step);

signals:
    void changed();

protected:
    QString m_editingMode = QStringLiteral("body");
    int m_gridStep = 20;
    qv::ValueList m_header;
    qv::ValueList m_body;
    qv::ValueList m_footer;
};
