#pragma once

#include "components/custom_elements_ui_dialogs.h"
#include "screens/logTecnico/log_functions/toolbox_data.h"
#include "screens/logTecnico/models/draggable_widget.h"

#include <qv/async.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

// One column of a table element, read back from its key "index;name;code" and its value.
struct TableColumn
{
    int index = 0;
    QString name;
    QString code;
    QString value;
};

// The columns of a table element: their keys, the dialog that defines one column, and the operations
// that add, edit and renumber them in the element's `list`. One manager per open settings dialog.
class ColumnTableManager : public QObject
{
    Q_OBJECT
public:
    using SaveCallback = std::function<void(const QString &name, const QString &code,
                                            const std::optional<QStringList> &options)>;

    explicit ColumnTableManager(const DraggableWidget &tableElement, QObject *parent = nullptr);

    // "Texto Livre" text, "Número" num, "Data" date, "Lista" list, "Hora" time; anything else is a
    // global field whose code is its name.
    static QString typeToCode(const QString &type);
    static QString codeToType(const QString &code);
    static bool isBasicType(const QString &type);
    static const QStringList &typeEntries();
    // The stored value: the code without options, one option followed by ";", else the options joined.
    static QString columnValue(const QString &code, const std::optional<QStringList> &options);
    static QString columnKey(int index, const QString &name, const QString &code);
    // The column of a key; nullopt when its first part is not a whole number.
    static std::optional<TableColumn> parseColumn(const QString &key, const qv::Value &value);
    // The options a column shows in the dialog: the parts of its value, without the code alone.
    static QStringList optionsOf(const QString &code, const QString &value);
    // Why a column name or option cannot be kept, empty when it can: a ";" would split the key or
    // the value it is stored in.
    static QString refusalOf(const QString &text);

    static void addNewColumn(const QString &name, const QString &code, const std::optional<QStringList> &options,
                             const DraggableWidget &tableElement);
    static void updateColumn(int index, const QString &name, const QString &code,
                             const std::optional<QStringList> &options, const DraggableWidget &tableElement);
    static void reorderColumnsAfterDeletion(const DraggableWidget &tableElement);

    // The catalogue's global-field tools as elements of the table's size.
    qv::Future<QList<DraggableWidget>> getFilteredElements() const;

    void showAddColumnModal(QWidget *context, SaveCallback onSave);
    void showEditColumnModal(QWidget *context, const QString &name, const QString &code,
                             const std::optional<QStringList> &options, SaveCallback onSave);

    // Moves the option at `from` to the place `to`, both counted from 0 and `to` counted before the
    // option is taken out (so a move down names the place after the row that it passes).
    void moveOption(int from, int to);

    // The dialog's shared values.
    QString nameText() const { return m_nameText; }
    QString selectedType() const { return m_selectedType; }
    const QStringList &options() const { return m_options; }
    CardDialog *openDialog() const { return m_dialog; }

private:
    void openColumnDialog(QWidget *context, const QString &title, SaveCallback onSave);

    DraggableWidget m_tableElement;
    ToolboxData m_catalogue;
    QString m_nameText;
    QString m_optionText;
    QString m_selectedType = QStringLiteral("Texto Livre");
    QStringList m_options;
    QPointer<CardDialog> m_dialog;
};
