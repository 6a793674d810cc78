/*
 * Builds the start and end fields of a work-regime form and runs the dialog that saves them. The
 * spec and the controller list are tied by number: the spec key that names a day is also the index
 * of its start text. Fields and dialog share those controllers, so save() reads the texts from
 * them and does not touch the row widgets. showRegisterRegTrab wraps the dialog in a future: a
 * good save stores its map and closes the dialog, and the future then hands out that map.
 */
#include "custom_elements_ui_regtrab.h"

#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

const QString kIncompleteDayMessage = QStringLiteral("O início e o fim devem ser preenchidos.");

} // namespace

// Rows come in the spec's iteration order and have no parent yet, so they belong to the caller
// until a widget or layout takes them.
QList<QWidget *> buildRegTrabFormWidget(const RegisterFormSpec &spec, const TextControllerList &controllers)
{
    QList<QWidget *> rows;
    for (auto it = spec.constBegin(); it != spec.constEnd(); ++it) {
        const int n = it.key();
        const FormFieldSpec &day = it.value();
        // Odd keys are passed over because their controller is the end of the day before: key 2
        // uses controllers 2 and 3, so key 3 gets no row.
        if (n % 2 != 0 || day.type != QLatin1String("CustomForm"))
            continue;
        // A day needs both controllers. With 14 of them key 12 still fits (13 < 14), while key 14
        // is left out instead of reading past the list.
        if (n + 1 >= controllers.size())
            continue;
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("regTrabRow"));
        row->setProperty("formFieldKey", n);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(0);
        auto *label = new QLabel(day.nameField + QLatin1Char(':'), row);
        label->setObjectName(QStringLiteral("regTrabDay"));
        label->setFont(ViewStyle::font(14));
        label->setFixedWidth(110);
        h->addWidget(label);
        h->addSpacing(30);
        auto *start = new CustomForm(QStringLiteral("Início"), day.typeData, false, controllers.at(n), day.maskInput);
        start->setObjectName(QStringLiteral("regTrabStart"));
        h->addWidget(start, 1);
        h->addSpacing(30);
        auto *end = new CustomForm(QStringLiteral("Fim"), day.typeData, false, controllers.at(n + 1), day.maskInput);
        end->setObjectName(QStringLiteral("regTrabEnd"));
        h->addWidget(end, 1);
        rows << row;
    }
    return rows;
}

RegisterRegTrabDialog::RegisterRegTrabDialog(QWidget *context, const QList<QWidget *> &rows, const FormKey &formKey,
                                             bool scrollbars, const TextControllerList &controllers,
                                             const RegisterFormSpec &spec,
                                             std::function<void(const qv::ValueList &)> onResult)
    : CardDialog(context), m_controllers(controllers), m_spec(spec), m_onResult(std::move(onResult))
{
    setObjectName(QStringLiteral("RegisterRegTrabDialog"));
    QVBoxLayout *col = frameRegisterDialog(this, scrollbars);
    col->addWidget(new FormView(formKey, rows, body()));
    col->addWidget(makeFormDivider(body()));

    auto *bottom = new QWidget(footerArea());
    auto *row = new QHBoxLayout(bottom);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *messageHolder = new QWidget(bottom);
    auto *mh = new QVBoxLayout(messageHolder);
    mh->setContentsMargins(15, 10, 20, 5);
    m_message = new QLabel(kIncompleteDayMessage, messageHolder);
    m_message->setObjectName(QStringLiteral("incompleteMessage"));
    m_message->setFont(ViewStyle::font(12));
    m_message->setStyleSheet(QStringLiteral("color: red;"));
    m_message->setMinimumWidth(0);
    // The Ignored policy keeps a long message from widening the dialog; the label takes the width
    // it is given.
    m_message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    mh->addWidget(m_message);
    // Hidden until a save is refused. While hidden it takes no space and the button has the whole
    // row; once shown, the equal stretch factors split the row between the two.
    messageHolder->hide();
    m_messageHolder = messageHolder;
    row->addWidget(messageHolder, 1);
    auto *footerHolder = new QWidget(bottom);
    auto *fh = new QVBoxLayout(footerHolder);
    fh->setContentsMargins(15, 10, 20, 5);
    fh->addWidget(new FooterModalRegisterForm([this](const qv::ValueList &) { save(); }, QStringLiteral("Salvar"),
                                              MaterialSymbol::save, footerHolder));
    row->addWidget(footerHolder, 1);
    footerArea()->layout()->addWidget(bottom);
}

void RegisterRegTrabDialog::setTimeRule(std::function<bool(const QString &)> accepts, const QString &message)
{
    // Nothing is checked here: the rule counts from the next save(), and an empty function turns
    // it off.
    m_acceptsTime = std::move(accepts);
    m_timeMessage = message;
}

void RegisterRegTrabDialog::save()
{
    // Start afresh, since a refused save leaves the flag set and the dialog open for another try.
    m_incomplete = false;
    for (auto it = m_spec.constBegin(); it != m_spec.constEnd(); ++it) {
        const int n = it.key();
        if (n % 2 != 0 || n + 1 >= m_controllers.size())
            continue;
        const bool startEmpty = m_controllers.at(n)->text().isEmpty();
        const bool endEmpty = m_controllers.at(n + 1)->text().isEmpty();
        // Only a half-filled day counts: "08:00" with an empty end is refused, while two empty
        // fields pass.
        if (startEmpty != endEmpty)
            m_incomplete = true;
    }
    // Put back the standard text, which an earlier save may have replaced with the time rule's
    // message.
    m_message->setText(kIncompleteDayMessage);
    if (!m_incomplete && m_acceptsTime) {
        // Every controller is tested, whether or not the spec names it, and the first refused time
        // ends the search.
        for (qsizetype n = 0; n < m_controllers.size(); ++n) {
            const QString time = m_controllers.at(n)->text();
            if (!time.isEmpty() && !m_acceptsTime(time)) {
                m_incomplete = true;
                m_message->setText(m_timeMessage);
                break;
            }
        }
    }
    m_messageHolder->setVisible(m_incomplete);
    if (m_incomplete)
        return;

    qv::RecordMap result;
    for (auto it = m_spec.constBegin(); it != m_spec.constEnd(); ++it) {
        const int n = it.key();
        if (n % 2 != 0 || n + 1 >= m_controllers.size())
            continue;
        const QString start = m_controllers.at(n)->text();
        const QString end = m_controllers.at(n + 1)->text();
        // Half-filled days were refused above, so only empty ones drop out here; "08:00" and
        // "17:00" are stored as "08:00-17:00".
        if (!start.isEmpty() && !end.isEmpty())
            result.insert(it.value().key, qv::Value(start + QLatin1Char('-') + end));
    }
    // Saving does not close the dialog by itself; that is left to the callback.
    if (m_onResult)
        m_onResult(qv::ValueList{QStringLiteral("updateRegTrab"), qv::Value(result)});
}

qv::Future<qv::RecordMap> showRegisterRegTrab(QWidget *context, const QList<QWidget *> &rows, const FormKey &formKey,
                                              bool scrollbars, const TextControllerList &controllers,
                                              const RegisterFormSpec &spec)
{
    auto result = std::make_shared<qv::RecordMap>();
    // The callback has to exist before the dialog it closes, so it gets a shared holder that is
    // filled after construction. The QPointer in it turns null if the dialog is deleted first.
    auto self = std::make_shared<QPointer<RegisterRegTrabDialog>>();
    auto *dialog = new RegisterRegTrabDialog(context, rows, formKey, scrollbars, controllers, spec,
                                             [result, self](const qv::ValueList &message) {
                                                 *result = message.value(1).toMap();
                                                 if (*self)
                                                     (*self)->closeWith(QStringLiteral("Cancel"));
                                             });
    *self = dialog;
    // The value the dialog closes with is ignored. The map is all the caller sees, and it is empty
    // both when nothing was saved and when a save had no filled day.
    return dialog->openModal().map([result](const QVariant &) { return *result; });
}
