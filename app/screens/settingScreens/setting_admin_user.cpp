/*
 * Manages a customer's users: one table merges the registered users with the invited ones, and its
 * rows can be edited, removed or sent a mail. A row's status text decides the path: it goes along
 * with a save or a removal, and it selects between a password reset and a new invitation when a
 * mail is asked for. Form saves and repeated invitations meet in saveAndInvite(), which stores the
 * request first and mails the link afterwards. The sector options are read separately from the
 * list and put into the form when they arrive.
 */
#include "setting_admin_user.h"

#include "components/custom_messages_ui.h"
#include "functions/app_host.h"
#include "functions/auth_windows.h"
#include "functions/database_read_default.h"
#include "functions/settingFunctions/fun_setting_adm_user.h"

#include <QPointer>
#include <QPushButton>

namespace {

// These labels are more than captions: they are the keys of a display row, the names of the form
// fields and the keys of the form result. Code that reads a row or builds a request must use the
// same constants.
const QString kName = QStringLiteral("Nome");
const QString kEmail = QStringLiteral("E-mail");
const QString kProfile = QStringLiteral("Perfil");
const QString kSector = QStringLiteral("Setor");
const QString kStatus = QStringLiteral("Status");
// The sector's index in the form built by pageSpec(); getUsrGp() replaces the field at this index,
// so the two must agree.
const int kSectorField = 3;

// Cuts at the first semicolon only: "1;Operacional" gives "Operacional", and a text without a
// semicolon comes back unchanged.
QString afterSemicolon(const QString &text)
{
    const qsizetype i = text.indexOf(QLatin1Char(';'));
    return i < 0 ? text : text.mid(i + 1);
}

// The names are what the select offers and the ids are their values, matched by position, so both
// lists need the same order and length.
FormFieldSpec sectorField(const qv::ValueList &ids, const QStringList &names)
{
    FormFieldSpec field{kSector, QStringLiteral("usrGp"), QStringLiteral("String"), QStringLiteral("CustomSelectList"),
                        std::nullopt, {}, names, ids};
    return field;
}

} // namespace

void showResultSendConf(QWidget *context, const QString &result)
{
    // The user may have left the page while the mail went out: the outcome still reaches the screen.
    if (!context)
        context = AppHost::rootWidget();
    if (!context)
        return;
    // Success is this exact spelling. Any other text, the empty one included, takes the error
    // branch and is quoted to the user.
    const bool sent = result == QLatin1String("sucess");
    QPushButton *leave = PlaceholderDialog::raisedButton(QStringLiteral("Sair"));
    auto *dialog = new PlaceholderDialog(
        context, PlaceholderDialog::icon(sent ? MaterialSymbol::done : MaterialSymbol::close),
        sent ? QStringLiteral("Enviado com sucesso") : QStringLiteral("Ocorreu um problema."),
        sent ? QStringLiteral("O e-mail foi enviado para cadastro.")
             : QStringLiteral("O seguinte erro ocorreu ao enviar o email de confirmação:\n") + result
                   + QStringLiteral("\nContate o suporte para resolver."),
        {new QWidget, leave});
    dialog->setObjectName(QStringLiteral("sendConfResult"));
    QPointer<PlaceholderDialog> shown = dialog;
    QObject::connect(leave, &QPushButton::clicked, dialog, [shown] {
        if (shown)
            shown->closeWith(QStringLiteral("Sair"));
    });
    (void)dialog->openForText();
}

// Registers the result dialog as the handler for the outcome of an invitation mail.
// saveAndInvite() discards what sendConfWin() returns, so the user learns of the outcome through
// this handler.
void installSendConfResultDialog()
{
    setSendConfResultDialog([](QWidget *context, const QString &result) { showResultSendConf(context, result); });
}

SettingUser::SettingUser(bool isWide, const QString &customerKey, const QString &searchQuery, QWidget *parent)
    : RegistryPage(pageSpec(), isWide, customerKey, searchQuery, parent)
{
    setObjectName(QStringLiteral("SettingUser"));
    // The options load starts with the page, independently of the list's read, so a form opened
    // before it ends has an empty sector select.
    followFormOptions([this] { getUsrGp(); });
}

RegistryPageSpec SettingUser::pageSpec()
{
    const auto column = [](const QString &label) {
        return qv::RecordMap{{QStringLiteral("label"), label}, {QStringLiteral("tooltip"), QString()}};
    };
    RegistryPageSpec spec;
    spec.buttonLabel = QStringLiteral("Novo usuário");
    spec.sectionTitle = QStringLiteral("Gerenciamento de usuários");
    spec.tableTitle = QStringLiteral("Lista de usuários cadastrados");
    spec.sheetName = QStringLiteral("Usuários");
    spec.exportTitle = QStringLiteral("Drovika - Cadastro de Usuários");
    spec.nameColumn = kName;
    spec.rowActions = RowActionSpec{{true, true, true},
                                    {MaterialSymbol::mail, MaterialSymbol::edit, MaterialSymbol::deleteIcon},
                                    {QStringLiteral("sendMail"), QStringLiteral("edit"), QStringLiteral("delete")}};
    // The "value" map turns a stored code into the row's text. A stored type 1 becomes
    // "1;Operacional" in the row, is shown as "Operacional", and still yields the number 1 when an
    // invitation is built from the row.
    qv::RecordMap profile = column(kProfile);
    profile.insert(QStringLiteral("value"), qv::RecordMap{{QStringLiteral("1"), QStringLiteral("1;Operacional")},
                                                          {QStringLiteral("0"), QStringLiteral("0;Administrativo")}});
    qv::RecordMap status = column(kStatus);
    status.insert(QStringLiteral("value"),
                  qv::RecordMap{{QStringLiteral("1"), kUserConfirmed}, {QStringLiteral("0"), kUserPending}});
    spec.columns = ColumnSpecTable{{QStringLiteral("name"), column(kName)},
                                   {QStringLiteral("type"), profile},
                                   {QStringLiteral("usrGp"), column(kSector)},
                                   {QStringLiteral("email"), column(kEmail)},
                                   {QStringLiteral("status"), status},
                                   {QStringLiteral("key"), column(QStringLiteral("key"))}};
    spec.form = RegisterFormSpec{
        {0, FormFieldSpec{kName, QStringLiteral("name"), QStringLiteral("String"), QStringLiteral("CustomForm"),
                          KeyboardType::Text, {}, {}, {}}},
        {1, FormFieldSpec{kEmail, QStringLiteral("email"), QStringLiteral("String"), QStringLiteral("CustomForm"),
                          KeyboardType::Text, {}, {}, {}}},
        {2, FormFieldSpec{kProfile, QStringLiteral("type"), QStringLiteral("int"), QStringLiteral("CustomSelectList"),
                          std::nullopt, {}, QStringList{QStringLiteral("Operacional"), QStringLiteral("Administrativo")},
                          qv::ValueList{1, 0}}},
        {kSectorField, sectorField({}, {})},
    };
    // The profile and the sector are stored as "<number>;<name>"; the table shows the name.
    spec.shownRow = [](DisplayRow row) {
        for (const QString &label : {kProfile, kSector}) {
            // The check keeps a row that lacks the column from gaining an empty one.
            if (row.contains(label))
                row.insert(label, afterSemicolon(row.value(label).toString()));
        }
        return row;
    };
    return spec;
}

void SettingUser::getUsrGp()
{
    QPointer<SettingUser> self = this;
    // A failed load leaves the select without options.
    settingAdmUserUsrGpNormalize().then(
        this,
        [self](const std::pair<qv::ValueList, QStringList> &options) {
            if (!self)
                return;
            // The field is replaced before the read is reported as ended, so the options are
            // already in place when the frame reacts.
            self->setFormField(kSectorField, sectorField(options.first, options.second));
            self->formOptionsRead();
        },
        [self](const qv::Error &error) {
            // The failure is handed to the frame, which runs this load again once the store is
            // connected if the server could not be reached.
            if (self)
                self->formOptionsRead(&error);
        });
}

// Both nodes end up in one list, so a row does not say by itself which node it came from; its
// status column is what later calls pass on.
void SettingUser::startRead()
{
    readRecordStream(DrovikaIoTRead().getTwoStreamActiveFilter(QStringLiteral("customer/%1/user").arg(customerKey()),
                                                               QStringLiteral("customer/%1/newUser").arg(customerKey()),
                                                               qv::StreamController<qv::RecordMap>()),
                     [](const qv::RecordMap &users) { return convertMapToList(qv::RecordMap(users)); });
}

// Collects one text per field in the form's own order, looking each up in the row by the field's
// label. Without a row every text is empty.
void SettingUser::openEntryForm(const DisplayRow *row, const QString &dataID)
{
    QStringList texts;
    for (const FormFieldSpec &field : std::as_const(spec().form))
        texts << (row ? row->value(field.nameField).toString() : QString());
    // An edit keeps the row's status (it decides what is written); a new user is pending.
    const QString status = row ? row->value(kStatus).toString() : kUserPending;
    // Status has no field in the form, so it is added to the result just before the save; without
    // this step saveAndInvite() would find no status to pass on.
    openRegisterForm(makeTextControllers(texts), dataID,
                     [status](qv::RecordMap &result) { result.insert(kStatus, status); });
}

qv::VoidFuture SettingUser::saveEntry(const qv::RecordMap &formResult)
{
    return saveAndInvite(this, formResult);
}

// The returned future follows the write alone: it resolves once the request is stored, before the
// mail is sent, so a mail problem is not reported as a failed save.
qv::VoidFuture SettingUser::saveAndInvite(QWidget *mailContext, const qv::RecordMap &formResult)
{
    const QString customer = customerKey();
    // The continuation below has no context object and may run after the page is gone. It
    // therefore captures values and this guarded pointer, never the page itself; if the pointer is
    // null by then, showResultSendConf() falls back to the root window.
    QPointer<QWidget> where = mailContext;
    qv::VoidPromise written;
    // The invitation goes out once its request is stored: a link to a request the store refused
    // would lead nowhere.
    settingAdmUserSave(customer, formResult, formResult.value(kStatus).toString())
        .then(
            nullptr,
            [where, written, customer, formResult](const UserSaveOutcome &outcome) {
                written.resolve(qv::Unit{});
                // Not every stored save calls for a mail; without the invite flag the work ends
                // here, already resolved as a success.
                if (!outcome.invite)
                    return;
                // The id comes from the outcome of the save because a new user's form result has
                // an empty "dataID", and the link needs the stored key.
                const InvitationValues values = invitationOf(customer, outcome.id, formResult);
                (void)sendConfWin(where, confirmationLink(values), values.email);
            },
            [written](const qv::Error &error) { written.reject(error); });
    return written.future();
}

// With only a key at hand the user is taken as pending. Removal from a table row goes through
// deleteRow(), which passes the row's real status.
qv::VoidFuture SettingUser::deleteEntry(const QString &rowKey)
{
    return settingAdmUserDeleteRequest(customerKey(), rowKey, kUserPending);
}

DeleteConfirmation SettingUser::deleteConfirmation(const QString &name) const
{
    return {QStringLiteral("Remover usuário ") + name, QString(), MaterialSymbol::personRemove};
}

// Adds the e-mail to the warning, which the name alone cannot supply; this is why the whole row is
// needed.
DeleteConfirmation SettingUser::rowDeleteConfirmation(const DisplayRow &row) const
{
    DeleteConfirmation texts = deleteConfirmation(row.value(kName).toString());
    texts.text = QStringLiteral("Após remover o usuário de email ") + row.value(kEmail).toString()
                 + QStringLiteral(",\nele ficará impedido de utilizar todas as funcionalidades do sistema.");
    return texts;
}

qv::VoidFuture SettingUser::deleteRow(const DisplayRow &row, const QString &rowKey)
{
    return settingAdmUserDeleteRequest(customerKey(), rowKey, row.value(kStatus).toString());
}

void SettingUser::otherCommand(const TableActionMessage &message)
{
    if (message.name != QLatin1String("sendMail") || isReadOnly())
        return;
    const qsizetype position = message.position;
    // The position indexes both lists below with at(), which requires a valid index, so it is
    // checked against each of them.
    if (position < 0 || position >= shownRows().size() || position >= rowKeys().size())
        return;
    QWidget *context = message.context ? message.context.data() : this;
    confirmSendEmail(context, shownRows().at(position), rowKeys().at(position));
}

// The same command has two meanings: a confirmed user is offered a password reset, while any other
// status leads to a new invitation. The icon, texts and action all follow that one test.
void SettingUser::confirmSendEmail(QWidget *context, const DisplayRow &row, const QString &rowKey)
{
    const bool confirmed = row.value(kStatus).toString() == kUserConfirmed;
    const QString email = row.value(kEmail).toString();
    QPushButton *action = PlaceholderDialog::raisedButton(QStringLiteral("Enviar"));
    auto *dialog = new PlaceholderDialog(
        context, PlaceholderDialog::icon(confirmed ? MaterialSymbol::lock : MaterialSymbol::mail),
        confirmed ? QStringLiteral("Enviar recuperação da senha") : QStringLiteral("Enviar email de confirmação"),
        (confirmed ? QStringLiteral("Você deseja enviar o email de recuperação de senha\npara o e-mail ")
                   : QStringLiteral("Você deseja enviar o email de confirmação\npara o e-mail "))
            + email + QLatin1Char('.'),
        {PlaceholderDialog::textButton(QStringLiteral("Voltar")), action}, true);
    dialog->setObjectName(QStringLiteral("sendMailConfirmation"));
    QPointer<PlaceholderDialog> shown = dialog;
    QPointer<QWidget> where = context;
    InvitationValues values;
    values.email = email;
    values.name = row.value(kName).toString();
    values.customerKey = customerKey();
    // Takes the part before the semicolon as a number: "1;Operacional" gives 1 and
    // "0;Administrativo" gives 0.
    values.userType = row.value(kProfile).toString().section(QLatin1Char(';'), 0, 0).toLongLong();
    values.userKey = rowKey;
    values.sector = row.value(kSector).toString();
    // A new invitation is requested again, as saving the pending user would: the store refuses it
    // for an address that can no longer be invited, and then no mail goes out.
    const qv::RecordMap request{{kName, values.name},
                                {kEmail, values.email},
                                {kProfile, values.userType},
                                {kSector, values.sector},
                                {QStringLiteral("dataID"), rowKey},
                                {kStatus, kUserPending}};
    // The page is the connection's context, so a click after the page is gone does nothing. The
    // dialog closes before anything is sent, and a refused request is then shown on the page.
    connect(action, &QPushButton::clicked, this, [this, shown, where, confirmed, values, request] {
        if (shown)
            shown->closeWith(QStringLiteral("Enviar"));
        // The reset request's outcome is not shown; the invitation shows its own result dialog.
        if (confirmed)
            (void)sendResetPasswordWin(values.email);
        else
            reportWriteFailure(this, saveAndInvite(where, request));
    });
    (void)dialog->openForText();
}
