#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

// The text of one form field, shared between the page that fills and reads it and the view that
// edits it.
class TextController : public QObject
{
    Q_OBJECT
public:
    explicit TextController(const QString &text = {}, QObject *parent = nullptr) : QObject(parent), m_text(text) {}

    QString text() const { return m_text; }
    void setText(const QString &text)
    {
        if (text == m_text)
            return;
        m_text = text;
        emit textChanged(m_text);
    }
    void clear() { setText(QString()); }

signals:
    void textChanged(const QString &text);

private:
    QString m_text;
};

using TextControllerPtr = std::shared_ptr<TextController>;
// One controller per form field, at the field's position.
using TextControllerList = QList<TextControllerPtr>;

// Controllers holding the given texts, in order (empty texts for a new record).
inline TextControllerList makeTextControllers(const QStringList &texts)
{
    TextControllerList list;
    for (const QString &t : texts)
        list << std::make_shared<TextController>(t);
    return list;
}
inline TextControllerList makeTextControllers(int count)
{
    TextControllerList list;
    for (int i = 0; i < count; ++i)
        list << std::make_shared<TextController>();
    return list;
}
