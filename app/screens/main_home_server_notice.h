#pragma once

#include <QFrame>
#include <QString>

class QLabel;

// The slim bar at the top of the shell's content area that says the store's server cannot be
// reached while the store connects again by itself. It stays in sight whatever the page scrolls to;
// the pages still show their own panels where their data would be.
class HomeServerNotice : public QFrame
{
    Q_OBJECT
public:
    explicit HomeServerNotice(QWidget *parent = nullptr);

    QString text() const;

private:
    QLabel *m_text = nullptr;
};
