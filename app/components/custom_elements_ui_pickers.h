#pragma once

#include <qv/async.h>

#include <QDate>
#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class QKeyEvent;
class QLineEdit;
#include <QListWidget>
class QPushButton;
class QVBoxLayout;

// The suggestions under a text field: a list over the window's content, so no dialog edge cuts it,
// 50 high per suggestion. It takes no focus (the typing stays in the field), follows the field when
// anything around it moves, hides when the field loses focus or is hidden, and asks `source` again
// when the field gains focus. A click reports the suggestion after the click is over. While it is
// shown, Escape closes it (and nothing else), Up and Down move through it and Enter puts the
// current suggestion in the field without reporting it.
class SuggestionBox : public QObject
{
    Q_OBJECT
public:
    SuggestionBox(QLineEdit *field, std::function<QStringList()> source, std::function<int()> width,
                  std::function<void(const QString &)> onPicked, QObject *parent = nullptr);
    ~SuggestionBox() override;

    // Shows what `source` gives now, or hides when that is nothing.
    void refresh();
    void hide();
    // Null until suggestions were first shown.
    QListWidget *list() const { return m_box; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    void watchAncestors();
    bool handleKey(QKeyEvent *event);
    static QWidget *overlayHost(QWidget *field);

    QPointer<QLineEdit> m_field;
    std::function<QStringList()> m_source;
    std::function<int()> m_width;
    std::function<void(const QString &)> m_onPicked;
    QPointer<QListWidget> m_box;
    QList<QPointer<QWidget>> m_watched;
};

// Several texts, picked from suggestions or typed, shown as removable chips. Every addition and
// removal reports the whole tag list, in the order the tags were added.
class TagInputWidget : public QWidget
{
    Q_OBJECT
public:
    TagInputWidget(const QStringList &choices, const QStringList &selected,
                   std::function<void(const QStringList &)> onTagsChanged, QWidget *parent = nullptr);

    QStringList tags() const { return m_tags; }
    // The choices not taken, in suggestion order.
    QStringList available() const { return m_available; }
    // Suggestions for the field's current text.
    QStringList suggestions() const;
    int optionsWidth() const { return m_optionsWidth; }

    QLineEdit *field() const { return m_field; }
    QPushButton *addButton() const { return m_add; }
    QListWidget *suggestionBox() const { return m_box->list(); }

private:
    void submitTyped();
    void addTag(const QString &tag);
    void removeTag(const QString &tag);
    void rebuildChips();

    QStringList m_tags;
    QStringList m_available;
    int m_optionsWidth = 80;
    std::function<void(const QStringList &)> m_onTagsChanged;
    QWidget *m_chips = nullptr;
    QLineEdit *m_field = nullptr;
    QPushButton *m_add = nullptr;
    SuggestionBox *m_box = nullptr;
};

// The entries of `list` that contain `typed`, ignoring case, in list order; none for an empty text.
QStringList suggestionsContaining(const QStringList &list, const QString &typed);

// A searchable list of texts; a click reports the text and closes the enclosing dialog with
// "Cancel" (the pick travels only through the callback).
class FilterOptionList : public QWidget
{
    Q_OBJECT
public:
    FilterOptionList(const QStringList &options, std::function<void(const QString &)> onOptionPicked,
                     QWidget *parent = nullptr);

    QLineEdit *searchField() const { return m_search; }
    QListWidget *list() const { return m_list; }
    QStringList shownOptions() const { return m_shown; }

private:
    void filtrarLista();

    QStringList m_options;
    QStringList m_shown;
    std::function<void(const QString &)> m_onOptionPicked;
    QLineEdit *m_search;
    QListWidget *m_list;
};

// A searchable list of labels with their ids; a click reports [id, label] and closes the enclosing
// dialog with "Cancel". A shown row always carries its own id, also after filtering.
class SelectOptionList : public QWidget
{
    Q_OBJECT
public:
    SelectOptionList(const QStringList &labels, const QStringList &ids,
                     std::function<void(const QStringList &)> onOptionPicked, QWidget *parent = nullptr);

    QLineEdit *searchField() const { return m_search; }
    QListWidget *list() const { return m_list; }
    QStringList shownLabels() const { return m_shownLabels; }
    QStringList shownIds() const { return m_shownIds; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void filtrarLista();

    QStringList m_itensLabel;
    QStringList m_itensID;
    QStringList m_shownLabels;
    QStringList m_shownIds;
    std::function<void(const QStringList &)> m_onOptionPicked;
    QLineEdit *m_search;
    QListWidget *m_list;
};

// The first day the date picker offers; a result on it (any day of 1999) means no choice.
QDate datePickerFirstDay();

// Opens a calendar in a dialog offering 1 January 1999 to today, starting on `initialDate`.
// Completes with the chosen day at 00:00 local time, or 1 January 1999 at 00:00 when the dialog
// is closed without a choice.
qv::Future<QDateTime> openDatePicker(QWidget *context, const QDate &initialDate);
