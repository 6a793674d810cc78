/*
 * Shows and edits a customer's weekly work regime as a single table row with one column per
 * weekday. Each emission of the record stream is kept raw in m_stored and also cut down to the row
 * on view; the edit dialog is filled from m_stored, not from that row. Columns, form fields and
 * controllers all follow the order of the day keys, which keeps them aligned by position.
 */
#include "setting_admin_regTrab.h"

#include "components/custom_elements_ui_regtrab.h"
#include "functions/database_read_win.h"
#include "functions/settingFunctions/fun_setting_adm_regTrab.h"

namespace {

// Entry i is the title of regTrabDayKeys().at(i), so the two lists must keep the same order and
// length.
const QStringList &dayLabels()
{
    static const QStringList labels{QStringLiteral("Segunda-feira"), QStringLiteral("Terça-feira"),
                                    QStringLiteral("Quarta-feira"),  QStringLiteral("Quinta-feira"),
                                    QStringLiteral("Sexta-feira"),   QStringLiteral("Sábado"),
                                    QStringLiteral("Domingo")};
    return labels;
}

} // namespace

SettingRegTrab::SettingRegTrab(bool isWide, const QString &customerKey, QWidget *parent)
    : RegistryPage(pageSpec(), isWide, customerKey, QString(), parent)
{
    setObjectName(QStringLiteral("SettingRegTrab"));
}

RegistryPageSpec SettingRegTrab::pageSpec()
{
    RegistryPageSpec spec;
    spec.buttonLabel = QStringLiteral("Editar regime de trabalho");
    spec.sectionTitle = QStringLiteral("Gerenciamento do regime de trabalho");
    spec.buttonIcon = MaterialSymbol::edit;
    spec.tableTitle = QStringLiteral("Listagem do regime de trabalho");
    spec.rowActions = RowActions::workRegime;
    spec.sheetName = QStringLiteral("Regime de trabalho");
    spec.exportTitle = QStringLiteral("Drovika - Cadastro do Regime de Trabalho");
    spec.loadingBeforeFirstValue = true;
    const QStringList &days = regTrabDayKeys();
    for (qsizetype i = 0; i < days.size(); ++i) {
        spec.columns.insert(days.at(i), qv::RecordMap{{QStringLiteral("label"), dayLabels().at(i)},
                                                      {QStringLiteral("tooltip"), QString()}});
        // Each day takes two consecutive form indexes, the start at 2i and the end at 2i + 1, the
        // end's key being the day's key plus "F". The third day (i = 2) gets fields 4 and 5, both
        // labelled "Quarta-feira".
        const int n = int(i) * 2;
        spec.form.insert(n, FormFieldSpec{dayLabels().at(i), days.at(i), QStringLiteral("String"),
                                          QStringLiteral("CustomForm"), KeyboardType::DateTime, {}, {}, {}});
        spec.form.insert(n + 1, FormFieldSpec{dayLabels().at(i), days.at(i) + QLatin1Char('F'), QStringLiteral("String"),
                                              QStringLiteral("CustomForm"), KeyboardType::DateTime, {}, {}, {}});
    }
    return spec;
}

// Walks the known days instead of the stored map, so other stored keys are dropped and a value
// that is not a string becomes an empty cell.
qv::RecordMap SettingRegTrab::regimeRecord(const qv::RecordMap &stored)
{
    qv::RecordMap record;
    for (const QString &day : regTrabDayKeys()) {
        const qv::Value value = stored.value(day);
        record.insert(day, value.isString() ? value.toString() : QString());
    }
    return record;
}

TextControllerList SettingRegTrab::regimeControllers(const qv::RecordMap &stored)
{
    QStringList texts;
    for (const QString &day : regTrabDayKeys()) {
        // Start goes before end, giving each text the index of its field in pageSpec(): the third
        // day's texts land at 4 and 5.
        const auto [start, end] = splitRegTrabDay(stored.value(day).toString());
        texts << start << end;
    }
    return makeTextControllers(texts);
}

void SettingRegTrab::startRead()
{
    readRecordStream(DrovikaIoTReadWin().getOneStreamNoFilterWin(QStringLiteral("customer/%1/info/regTrab")
                                                                     .arg(customerKey()),
                                                                 qv::StreamController<qv::RecordMap>()),
                     [this](const qv::RecordMap &stored) {
                         // The list returned holds exactly one record, so an empty regime still
                         // yields a row to edit.
                         m_stored = stored;
                         return QList<qv::RecordMap>{regimeRecord(stored)};
                     });
}

void SettingRegTrab::openEntryForm(const DisplayRow *, const QString &)
{
    openRegimeDialog(regimeControllers(m_stored));
}

void SettingRegTrab::openRegimeDialog(const TextControllerList &controllers)
{
    // A second request while the dialog is on view is dropped, so the text being typed is not
    // replaced.
    if (m_dialog)
        return;
    const QList<QWidget *> rows = buildRegTrabFormWidget(spec().form, controllers);
    QPointer<SettingRegTrab> self = this;
    // The dialog is built here rather than through showRegisterRegTrab: a save with every day
    // cleared must be told apart from leaving with "Voltar".
    auto *dialog = new RegisterRegTrabDialog(
        this, rows, FormKey(), isWide(), controllers, spec().form, [self, controllers](const qv::ValueList &message) {
            if (!self)
                return;
            // Closing comes before the write: a retry opens the dialog again, which the m_dialog
            // check at the top would block while this one counts as open.
            if (self->m_dialog)
                self->m_dialog->closeWith(QStringLiteral("Salvar"));
            // Captured for the retry, so that it shows what the user typed and not the stored
            // regime.
            const TextControllerList typed = retypedControllers(self->spec().form, controllers);
            reportWriteFailure(self, self->saveEntry(message.value(1).toMap()), [self, typed] {
                if (self)
                    self->openRegimeDialog(typed);
            });
        });
    dialog->setTimeRule(isRegTrabTime, QStringLiteral("Use horários no formato HH:mm."));
    m_dialog = dialog;
    // Closed is gone for the page, even before the dialog's deletion comes round.
    connect(dialog, &CardDialog::finished, this, [this] { m_dialog = nullptr; });
    dialog->openModal();
}

qv::VoidFuture SettingRegTrab::saveEntry(const qv::RecordMap &formResult)
{
    return settingAdmRegTrabSave(customerKey(), formResult);
}

qv::VoidFuture SettingRegTrab::deleteEntry(const QString &)
{
    // The regime has no delete action.
    return qv::VoidFuture::resolved(qv::Unit{});
}

DeleteConfirmation SettingRegTrab::deleteConfirmation(const QString &) const
{
    return {};
}
