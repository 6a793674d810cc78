/*
 * Shows the customer's display parameters from a live read of the info record and opens the
 * dialogs that change them. start() subscribes to the record; each record received replaces the
 * stored copy, and render() then rebuilds the whole content and brings it to the front of a stack
 * that also holds the loading view. Saving in a dialog starts a write and closes without waiting
 * for it, and a failed write opens the dialog again with the typed texts. New thresholds reach the
 * page through the record stream, while the journey option is also redrawn as soon as its write
 * succeeds.
 */
#include "setting_views.h"

#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_loading.h"
#include "components/custom_elements_ui_style.h"
#include "components/custom_elements_ui_titles.h"
#include "components/custom_messages_ui.h"
#include "functions/database_read_win.h"
#include "functions/drovikaIoTFunctions/fun_main_opUltReg.h"
#include "functions/user_preferences.h"
#include "screens/settingScreens/setting_admin_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The values are read as 0xAARRGGBB, so the leading FF means fully opaque. The legends and the
// dialogs share these colours.
const QColor kGreen = QColor::fromRgba(0xFF4CAF50);
const QColor kOrange = QColor::fromRgba(0xFFFF9800);
const QColor kRed = QColor::fromRgba(0xFFF44336);

// A filled circle used as a colour marker. The fixed square size keeps the ellipse round whatever
// the layout around it does.
class Dot : public QWidget
{
public:
    Dot(const QColor &color, QWidget *parent = nullptr) : QWidget(parent), m_color(color) { setFixedSize(30, 30); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Without an outline the fill alone defines the circle, which spans the whole widget.
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(rect());
    }

private:
    QColor m_color;
};

// One legend entry: the marker's colour, the class name and the rule text below it.
struct LegendItem
{
    QColor color;
    QString name;
    QString rule;
};

// Turns the two stored limits of a pair into its coloured rule texts. The first value is always
// the limit next to the green class.
QList<LegendItem> legendItems(DisplayPair pair, const qv::ValueList &values)
{
    const QString a = values.value(0).displayText();
    const QString b = values.value(1).displayText();
    switch (pair) {
    case DisplayPair::Efficiency:
        // With 80 and 60 the texts read "Maior ou igual à 80%", "Entre 80% e 60%" and "Menor ou
        // igual à 60%", so the larger number comes first.
        return {{kGreen, EfficiencyClassName::excellent, QStringLiteral("Maior ou igual à ") + a + QStringLiteral("%")},
                {kOrange, EfficiencyClassName::acceptable,
                 QStringLiteral("Entre ") + a + QStringLiteral("% e ") + b + QStringLiteral("%")},
                {kRed, EfficiencyClassName::unsatisfactory, QStringLiteral("Menor ou igual à ") + b + QStringLiteral("%")}};
    case DisplayPair::Preventive:
        // With 30 and 10 green covers "Entre 30% e 10%" and orange "Entre 10% e 0%". The red entry
        // is fixed at 0% and uses neither limit.
        return {{kGreen, QStringLiteral("Acompanhar"),
                 QStringLiteral("Entre ") + a + QStringLiteral("% e ") + b + QStringLiteral("%")},
                {kOrange, QStringLiteral("Atenção"), QStringLiteral("Entre ") + b + QStringLiteral("% e 0%")},
                {kRed, QStringLiteral("Vencida"), QStringLiteral("Igual 0%")}};
    case DisplayPair::HourMeter:
        // Here the smaller number comes first: 5 and 10 give "Menor que 5 dias", "Entre 5 e 10
        // dias" and "Maior que 10 dias".
        return {{kGreen, QStringLiteral("Atualizado"), QStringLiteral("Menor que ") + a + QStringLiteral(" dias")},
                {kOrange, QStringLiteral("Desatualizado"),
                 QStringLiteral("Entre ") + a + QStringLiteral(" e ") + b + QStringLiteral(" dias")},
                {kRed, QStringLiteral("Crítico"), QStringLiteral("Maior que ") + b + QStringLiteral(" dias")}};
    }
    // Reached only by a value outside the three cases; the legend then has no entries.
    return {};
}

// The label and marker colour of one input in the threshold dialog.
struct DialogField
{
    QString label;
    QColor color;
};

// The order must match the value list: the first entry labels the input filled from value 0, the
// second the one filled from value 1.
std::pair<DialogField, DialogField> dialogFields(DisplayPair pair)
{
    switch (pair) {
    case DisplayPair::Efficiency:
        return {{QStringLiteral("Maior ou igual à"), kGreen}, {QStringLiteral("Menor ou igual à"), kRed}};
    case DisplayPair::Preventive:
        // Both markers are green because the two numbers bound the same class: with 30 and 10,
        // green means at most 30 and more than 10.
        return {{QStringLiteral("Menor ou igual à"), kGreen}, {QStringLiteral("Maior que"), kGreen}};
    case DisplayPair::HourMeter:
        return {{QStringLiteral("Menor ou igual à"), kGreen}, {QStringLiteral("Maior que"), kRed}};
    }
    return {};
}

// Pairs a marker with an input. The field arrives without a parent and is adopted by the row's
// layout, where its stretch gives it the remaining width.
QWidget *inputRow(const QColor &color, CustomForm *field, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(15, 10, 15, 10);
    h->setSpacing(15);
    h->addWidget(new Dot(color, row), 0, Qt::AlignVCenter);
    h->addWidget(field, 1);
    return row;
}

// Serves both the first opening, with the stored values, and the reopening after a failed write,
// with the typed texts. The modal's outcome is not needed, since the dialog saves by itself.
void openPairDialog(QWidget *context, bool isWide, DisplayPair pair, const qv::ValueList &shown,
                    const QString &customerKey)
{
    auto *dialog = new DisplayPairDialog(context, isWide, pair, shown, customerKey);
    dialog->openModal();
}

} // namespace

// The context is stored in addition to being passed to the base class, because a failed write
// needs it to open a new dialog.
DisplayPairDialog::DisplayPairDialog(QWidget *context, bool isWide, DisplayPair pair, const qv::ValueList &shown,
                                     const QString &customerKey)
    : CardDialog(context), m_context(context), m_isWide(isWide), m_pair(pair), m_customerKey(customerKey)
{
    setObjectName(QStringLiteral("displayPairDialog"));

    const auto [firstSpec, secondSpec] = dialogFields(pair);
    // The controllers are shared with the fields below, so save() reads the current input from
    // them without asking the widgets.
    m_firstText = std::make_shared<TextController>(shown.value(0).displayText());
    m_secondText = std::make_shared<TextController>(shown.value(1).displayText());
    m_first = new CustomForm(firstSpec.label, KeyboardType::Number, false, m_firstText, MaskInput());
    m_second = new CustomForm(secondSpec.label, KeyboardType::Number, false, m_secondText, MaskInput());

    QVBoxLayout *col = frameRegisterDialog(this, isWide);
    col->addWidget(inputRow(firstSpec.color, m_first, body()));
    col->addWidget(inputRow(secondSpec.color, m_second, body()));
    col->addWidget(makeFormDivider(body()));
    auto *footerHolder = new QWidget(footerArea());
    auto *fh = new QVBoxLayout(footerHolder);
    fh->setContentsMargins(15, 10, 20, 5);
    // The button drops the returned future; failures are already reported inside save().
    fh->addWidget(new FooterModalRegisterForm([this](const qv::ValueList &) { (void)save(); }, QStringLiteral("Salvar"),
                                              MaterialSymbol::save, footerHolder));
    footerArea()->layout()->addWidget(footerHolder);
}

// Checks the two numbers, starts the write that belongs to the pair and closes. An empty return
// means nothing was written and the dialog is still open.
std::optional<qv::VoidFuture> DisplayPairDialog::save()
{
    const std::optional<qint64> first = wholeNumberOf(m_firstText->text());
    const std::optional<qint64> second = wholeNumberOf(m_secondText->text());
    // Empty fields, texts that are not whole numbers and pairs in the wrong order save nothing.
    if (!first || !second || !displayPairAccepted(m_pair, *first, *second))
        return std::nullopt;
    qv::VoidFuture write;
    switch (m_pair) {
    case DisplayPair::Efficiency:
        write = settingEfFormatSave(*first, *second, m_customerKey);
        break;
    case DisplayPair::Preventive:
        write = settingMaintPrevFormatSave(*first, *second, m_customerKey);
        break;
    case DisplayPair::HourMeter:
        // The arguments go out in the reverse of the field order, unlike the other two calls: 5
        // and 10 in the fields are passed as 10, 5.
        write = settingGestHoriFormatSave(*second, *first, m_customerKey);
        break;
    }
    // A failed write opens the dialog again holding the two numbers typed.
    QPointer<QWidget> context = m_context;
    // Kept as texts, so the reopened dialog shows exactly what was typed.
    const qv::ValueList typed{m_firstText->text(), m_secondText->text()};
    // The callback captures copies instead of this, because the dialog has been closed by the time
    // a failure arrives. If the opening widget is gone too, no dialog is opened.
    reportWriteFailure(context, write, [context, isWide = m_isWide, pair = m_pair, typed, customer = m_customerKey] {
        if (context)
            openPairDialog(context, isWide, pair, typed, customer);
    });
    closeWith(QStringLiteral("Salvar"));
    return write;
}

// The three openers share one signature so that render() can keep them in a table of function
// pointers.
void efFormatConfig(QWidget *context, bool isWide, const qv::ValueList &shown, const QString &customerKey)
{
    openPairDialog(context, isWide, DisplayPair::Efficiency, shown, customerKey);
}

void maintPrevFormatConfig(QWidget *context, bool isWide, const qv::ValueList &shown, const QString &customerKey)
{
    openPairDialog(context, isWide, DisplayPair::Preventive, shown, customerKey);
}

void gestHoriFormatConfig(QWidget *context, bool isWide, const qv::ValueList &shown, const QString &customerKey)
{
    openPairDialog(context, isWide, DisplayPair::HourMeter, shown, customerKey);
}

// The right to edit is read once here, so a change of the preference does not affect a page that
// already exists. No data is read until start() is called.
SettingExibicoes::SettingExibicoes(bool isWide, const QString &customerKey, QWidget *parent)
    : QWidget(parent), m_isWide(isWide), m_customerKey(customerKey), m_readOnly(!prefIsAdministrative())
{
    setObjectName(QStringLiteral("SettingExibicoes"));
    // The label doubles as the key under which openEventDispForm reads the choice, so both texts
    // must stay identical. The ids 0 and 1 belong to the option labels by position.
    m_formSpec.insert(0, FormFieldSpec{QStringLiteral("Clique para selecionar"), QStringLiteral("eventDisp"),
                                       QStringLiteral("String"), QStringLiteral("CustomSelectList"), std::nullopt,
                                       MaskInput(), eventDispOptions(), qv::ValueList{0, 1}});
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new SessionTitle(QStringLiteral("Configurações dos parâmetros"), this));
    column->addWidget(new SimpleHorizontalDivider(this));
    m_body = new QStackedWidget(this);
    m_loading = new LoadFutureData(m_body);
    // The first widget added to a stack becomes its current one, so the page begins in the loading
    // state.
    m_body->addWidget(m_loading);
    column->addWidget(m_body, 1);
}

// Both listeners capture this, so the read is ended before the members they use are destroyed.
SettingExibicoes::~SettingExibicoes()
{
    m_subscription.cancel();
    m_controller.cancel();
}

// Opens the stream on the customer's node, for example "customer/abc/info" for the key "abc", and
// sends its records and errors to this page.
void SettingExibicoes::start()
{
    m_controller = DrovikaIoTReadWin().getOneStreamNoFilterWin(QStringLiteral("customer/%1/info").arg(m_customerKey),
                                                               qv::StreamController<qv::RecordMap>());
    m_subscription = m_controller.listen(
        this, [this](const qv::RecordMap &info) { showInfo(info); }, [this](const qv::Error &e) { showError(e); });
}

// Derives the state from the widget on top of the stack, so no separate flag has to be kept in
// step.
QString SettingExibicoes::bodyState() const
{
    QWidget *current = m_body->currentWidget();
    if (current == m_loading)
        return QStringLiteral("loading");
    // The null test matters: with no current widget and no error panel yet, both sides would be
    // null and compare equal.
    if (current && current == m_error)
        return QStringLiteral("error");
    return QStringLiteral("content");
}

// Leaves the stored record and the old content alone; the next record received brings the content
// back to the front through render().
void SettingExibicoes::showError(const qv::Error &error)
{
    showReadErrorPanel(m_body, m_error, error);
}

// Builds a titled section around the given content, which the inset's layout adopts. The section
// itself is returned without a parent, for the caller to place.
QWidget *SettingExibicoes::block(const QString &description, const QString &buttonLabel, std::function<void()> onPress,
                                 QWidget *content, const QString &name)
{
    auto *holder = new QWidget;
    holder->setObjectName(name);
    auto *col = new QVBoxLayout(holder);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // The title reports its actions by name, and any name other than "showForm" is ignored.
    auto *title = new DescriptionSessionTitleWithButton(buttonLabel, description, MaterialSymbol::edit,
                                                        [onPress](const TableActionMessage &message) {
                                                            if (message.name == QLatin1String("showForm"))
                                                                onPress();
                                                        },
                                                        holder);
    // Hides the button instead of leaving it out, so the title is built the same way for every
    // user.
    title->button()->setVisible(!m_readOnly);
    col->addWidget(title);
    auto *inset = new QWidget(holder);
    auto *il = new QVBoxLayout(inset);
    il->setContentsMargins(15, 5, 15, 5);
    il->addWidget(content);
    col->addWidget(inset);
    return holder;
}

// Lays out one cell per legend entry. The label names repeat in each cell, so a lookup by name
// must start from a single cell.
QWidget *SettingExibicoes::legend(DisplayPair pair, const qv::ValueList &values)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("legend_") + displayPairName(pair));
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(40);
    for (const LegendItem &item : legendItems(pair, values)) {
        auto *cell = new QWidget(row);
        auto *ch = new QHBoxLayout(cell);
        ch->setContentsMargins(0, 0, 0, 0);
        ch->setSpacing(10);
        ch->addWidget(new Dot(item.color, cell), 0, Qt::AlignVCenter);
        auto *texts = new QWidget(cell);
        auto *tv = new QVBoxLayout(texts);
        tv->setContentsMargins(0, 0, 0, 0);
        tv->setSpacing(2);
        auto *name = new QLabel(item.name, texts);
        name->setObjectName(QStringLiteral("legendName"));
        name->setFont(ViewStyle::font(14, QFont::Medium));
        auto *rule = new QLabel(item.rule, texts);
        rule->setObjectName(QStringLiteral("legendRule"));
        rule->setFont(ViewStyle::font(12));
        tv->addWidget(name);
        tv->addWidget(rule);
        ch->addWidget(texts);
        h->addWidget(cell);
    }
    // Takes up the spare width so the cells stay together on the left.
    h->addStretch(1);
    return row;
}

void SettingExibicoes::showInfo(const qv::RecordMap &info)
{
    m_info = info;
    const qv::Value evDisp = info.value(QStringLiteral("evDisp"));
    // A record without a numeric evDisp keeps the option shown so far, which is 0 before any
    // number has arrived.
    if (evDisp.isNumber())
        m_eventDisp = evDisp.toInt();
    render();
}

// Builds a complete new content widget from m_info and m_eventDisp and swaps it in, instead of
// updating labels one by one. Both must be current before the call.
void SettingExibicoes::render()
{
    const qv::RecordMap &info = m_info;
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 10, 0, 10);
    col->setSpacing(20);
    QPointer<SettingExibicoes> self = this;

    auto *option = new QLabel(eventDispOptions().value(int(m_eventDisp)), content);
    option->setObjectName(QStringLiteral("eventDispText"));
    option->setFont(ViewStyle::font(12));
    option->setWordWrap(true);
    // The button goes through onEventDispAction, so the read-only check there applies to it as
    // well.
    col->addWidget(block(QStringLiteral("Evento de Jornada: Disponível"), QStringLiteral("Alterar"),
                         [self] {
                             if (self)
                                 self->onEventDispAction(QStringLiteral("showForm"));
                         },
                         option, QStringLiteral("eventDispBlock")));

    // One row per threshold block. A new pair also needs its case in legendItems, dialogFields and
    // DisplayPairDialog::save.
    const struct
    {
        DisplayPair pair;
        QString description;
        void (*open)(QWidget *, bool, const qv::ValueList &, const QString &);
    } pairs[] = {
        {DisplayPair::Efficiency, QStringLiteral("Formatação: Eficiência total (%)"), efFormatConfig},
        {DisplayPair::Preventive, QStringLiteral("Formatação: Status da manut. preventiva"), maintPrevFormatConfig},
        {DisplayPair::HourMeter, QStringLiteral("Formatação: Atualização de horímetro"), gestHoriFormatConfig},
    };
    for (const auto &entry : pairs) {
        // The button captures this same list, so the dialog opens with the numbers its legend
        // shows.
        const qv::ValueList values = displayPairOf(info, entry.pair);
        // The table is local to this call, so the function pointer is copied out for a handler
        // that runs later.
        auto open = entry.open;
        col->addWidget(block(entry.description, QStringLiteral("Editar"),
                             [self, open, values] {
                                 if (self)
                                     open(self, self->m_isWide, values, self->m_customerKey);
                             },
                             legend(entry.pair, values), displayPairName(entry.pair) + QStringLiteral("Block")));
    }
    col->addStretch(1);

    // Removing a widget from the stack does not delete it. deleteLater waits for the event loop,
    // so a handler of the old content that is still running can finish first.
    if (m_content) {
        m_body->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = content;
    m_body->addWidget(content);
    // Adding a widget does not show it while another one is current; this call replaces the
    // loading view or an error panel.
    m_body->setCurrentWidget(content);
}

// Checks m_readOnly itself because it is public and can be called without the hidden button. Each
// opening starts with a new, blank controller.
void SettingExibicoes::onEventDispAction(const QString &command)
{
    if (command != QLatin1String("showForm") || m_readOnly)
        return;
    openEventDispForm(makeTextControllers(1));
}

// Opens the option form and saves the choice. It calls itself again after a failed write, with
// controllers that carry over the earlier input.
void SettingExibicoes::openEventDispForm(const TextControllerList &controllers)
{
    const QList<QWidget *> fields = buildRegisterFormWidget(m_formSpec, controllers);
    QPointer<SettingExibicoes> self = this;
    showRegisterForm(this, fields, m_formKey, m_isWide, QString(), controllers, m_formSpec)
        .then(this, [self, controllers](const qv::RecordMap &result) {
            // An empty result means the form was closed without saving.
            if (!self || result.isEmpty())
                return;
            // The choice arrives as "<id>;<label>", and the part before the first semicolon is the
            // number to store: "1;Label" gives 1. A text without a whole number there writes
            // nothing.
            const QString choice = result.value(QStringLiteral("Clique para selecionar")).toString();
            const std::optional<qint64> option = wholeNumberOf(choice.section(QLatin1Char(';'), 0, 0));
            if (!option)
                return;
            const qv::VoidFuture write = settingEventDispSave(*option, self->m_customerKey);
            const TextControllerList typed = retypedControllers(self->m_formSpec, controllers);
            reportWriteFailure(self, write, [self, typed] {
                if (self)
                    self->openEventDispForm(typed);
            });
            // Shown once the store took it; a refusal leaves the option as it was.
            write.then(self, [self, option](const qv::Unit &) {
                if (!self)
                    return;
                // The page does not wait for the stream here. A later record with a numeric evDisp
                // replaces this value.
                self->m_eventDisp = *option;
                self->render();
            });
        });
}
