// Lays out each shared view in a window and saves a picture of it, one PNG per view, into the
// folder given on the command line. Dialogs are pictured over the window that opened them.

#include "components/app_theme.h"
#include "components/controlled_expansion_tile.h"
#include "components/custom_elements_ui_cards.h"
#include "components/custom_elements_ui_forms.h"
#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_loading.h"
#include "components/custom_elements_ui_pickers.h"
#include "components/custom_elements_ui_regtrab.h"
#include "components/custom_elements_ui_titles.h"
#include "components/custom_messages_ui.h"
#include "components/custom_select.h"
#include "components/maintenance_item_dialog.h"
#include "components/maintenance_item_list.h"
#include "components/switch_button.h"
#include "functions/app_host.h"
#include "screens/auth_forgotpassword.h"
#include "screens/auth_login.h"
#include "screens/main_splashScreen.h"

#include <qv/clock.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTextStream>
#include <QThread>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace {

// Target folder, set by main before the first view is laid out and read by save().
QString g_out;
// Paths in the order they were saved; main prints them at the end.
QStringList g_saved;

// Keeps the event loop running for at least the given time, so that layouts, paints, timers and
// queued calls get done before a picture or a lookup. The short sleep keeps the loop from using a
// whole processor core. With 0 it returns without handling any event.
void pump(int ms = 120)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

// Takes the name without its extension. A name used twice would replace the earlier picture, so
// views drawn at several widths put the width in the name.
void save(const QImage &image, const QString &name)
{
    const QString path = QDir(g_out).filePath(name + QStringLiteral(".png"));
    image.save(path);
    g_saved << path;
}

// A window of the given size holding `content` on the light page background.
struct Window
{
    // Shows the empty window and lets it settle, so that a view added afterwards is laid out at
    // the real size. The window is registered as the host's root here, which means one Window
    // should be alive at a time: a second would take over the root, and the first to go would
    // clear it for both.
    Window(int w, int h)
    {
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Quorvane Valdomar"));
        window->resize(w, h);
        window->move(0, 0);
        window->setAutoFillBackground(true);
        layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(16, 16, 16, 16);
        AppHost::setRootWidget(window.get());
        window->show();
        pump();
    }
    // The body runs before the members are destroyed, so the root is cleared while the widget
    // still exists.
    ~Window() { AppHost::setRootWidget(nullptr); }
    QImage shot() const
    {
        // Lets changes made just before the call be laid out and painted before the window is
        // grabbed.
        pump();
        return window->grab().toImage();
    }
    // The window with the dialog on top: dialogs and their dim are drawn inside the window.
    QImage shotWith(QWidget *dialog) const
    {
        // Grabbing the window only draws its own descendants, so a dialog with another parent
        // would be missing from the picture. The dialog is used for this check alone; the image is
        // the same as that of shot().
        Q_ASSERT(dialog && window->isAncestorOf(dialog));
        return shot();
    }
    std::unique_ptr<QWidget> window;
    // Owned by the window widget through its parent, so it must not be deleted or used after the
    // window.
    QVBoxLayout *layout;
};

void panels()
{
    // Holds functions instead of widgets, so each view is built only once its own window is up.
    // Adding it to the layout gives it to that window, which deletes it at the end of the pass.
    const QList<std::pair<QString, std::function<QWidget *()>>> views = {
        {QStringLiteral("customer_locked"), [] { return new CustomerLocked; }},
        {QStringLiteral("database_error"), [] { return new DatabaseError; }},
        {QStringLiteral("no_data"), [] { return new NoData; }},
        {QStringLiteral("load_future_data"), [] { return new LoadFutureData; }},
    };
    for (const auto &[name, make] : views) {
        Window w(900, 520);
        w.layout->addWidget(make());
        save(w.shot(), name);
    }
}

void placeholder()
{
    Window w(1280, 720);
    // Gives the window some content behind the dialogs, so the pictures also show how it is
    // dimmed.
    w.layout->addWidget(new NoData);
    auto *del = PlaceholderDialog::raisedButton(QStringLiteral("Deletar"));
    auto *d = new PlaceholderDialog(w.window.get(), PlaceholderDialog::icon(MaterialSymbol::deleteIcon),
                                    QStringLiteral("Remover modelo"),
                                    QStringLiteral("Após remover este modelo de preventiva,\nele ficará indisponível para "
                                                   "utilização."),
                                    {PlaceholderDialog::textButton(QStringLiteral("Voltar")), del});
    d->openForText();
    save(w.shotWith(d), QStringLiteral("placeholder_dialog_confirmation"));
    // Closed and pumped before the next dialog opens, so the second picture holds only the notice.
    d->closeWith(QStringLiteral("Cancel"));
    pump();

    auto *sair = PlaceholderDialog::raisedButton(QStringLiteral("Sair"));
    // An empty widget takes the first action's place, so the notice shows a single button.
    auto *notice = new PlaceholderDialog(w.window.get(), PlaceholderDialog::icon(MaterialSymbol::done),
                                         QStringLiteral("Enviado com sucesso"),
                                         QStringLiteral("O e-mail foi enviado para cadastro."), {new QWidget, sair});
    notice->openForText();
    save(w.shotWith(notice), QStringLiteral("placeholder_dialog_notice"));
    notice->closeWith(QStringLiteral("Cancel"));
    pump();
}

void progress()
{
    Window w(760, 220);
    auto *row = new QHBoxLayout;
    QFont f(AppTheme::textFamily());
    f.setPixelSize(20);
    f.setWeight(QFont::Bold);
    // Covers both ends, a quarter, a value that is no whole percentage (75.6 %) and one beyond a
    // full circle (135 %).
    for (double v : {0.0, 0.25, 0.756, 1.0, 1.35})
        row->addWidget(new CircularProgressIndicatorCustom(v, 15, QColor::fromRgba(0xFFE0E0E0),
                                                           QColor::fromRgba(0xFF1D43FE), f, Qt::black));
    w.layout->addLayout(row);
    save(w.shot(), QStringLiteral("circular_progress"));
}

// The positions 0 to 3 used as keys tie each field to the text at the same index in the
// controllers that registerForm() makes. A field added or moved here needs the same change there.
RegisterFormSpec userSpec()
{
    RegisterFormSpec spec;
    FormFieldSpec nome;
    nome.nameField = QStringLiteral("Nome");
    nome.key = QStringLiteral("name");
    nome.type = QStringLiteral("CustomForm");
    nome.typeData = KeyboardType::Text;
    spec.insert(0, nome);
    FormFieldSpec data;
    data.nameField = QStringLiteral("Data do horímetro");
    data.key = QStringLiteral("currDate");
    data.type = QStringLiteral("CustomForm");
    data.typeData = KeyboardType::DateTime;
    // Eight places and two slashes, the shape of 18/03/2026.
    data.maskInput = MaskInput(QStringLiteral("##/##/####"));
    spec.insert(1, data);
    FormFieldSpec perfil;
    perfil.nameField = QStringLiteral("Perfil");
    perfil.key = QStringLiteral("type");
    perfil.typeDataBase = QStringLiteral("int");
    perfil.type = QStringLiteral("CustomSelectList");
    // Labels and identifiers are paired by position: "Operacional" goes with 1 and
    // "Administrativo" with 0. Both lists must keep the same length and order.
    perfil.optionLabelList = {QStringLiteral("Operacional"), QStringLiteral("Administrativo")};
    perfil.optionIdList = {1, 0};
    spec.insert(2, perfil);
    FormFieldSpec lista;
    lista.nameField = QStringLiteral("Grupo de\nComponentes");
    lista.key = QStringLiteral("list");
    lista.type = QStringLiteral("CustomBuilderList");
    spec.insert(3, lista);
    return spec;
}

void registerForm()
{
    // One width on each side of the 820 that decides the wide layout below: 1280 passes true and
    // 800 passes false.
    for (int width : {1280, 800}) {
        Window w(width, 900);
        const RegisterFormSpec spec = userSpec();
        // One text per field of userSpec(), in its order. The first three start empty, and the
        // last holds the component list with a semicolon after every name.
        auto controllers = makeTextControllers({QStringLiteral(""), QStringLiteral(""), QStringLiteral(""),
                                                QStringLiteral("Motor;Transmissão;Sistema hidráulico;")});
        const FormKey key;
        auto result = showRegisterForm(w.window.get(), buildRegisterFormWidget(spec, controllers), key, width >= 820,
                                       QString(), controllers, spec);
        pump();
        CardDialog *d = CardDialog::topmost();
        // The first CustomForm among the dialog's children is taken to be the name field, which
        // stands at position 0 of the spec.
        auto *nome = d->findChildren<CustomForm *>().first();
        nome->lineEdit()->setText(QStringLiteral("Ana Souza"));
        save(w.shotWith(d), QStringLiteral("register_form_%1").arg(width));
        // Errors after "Salvar" with a field left empty.
        nome->lineEdit()->clear();
        // The form has to stay open after this click, because the same pointer is used below for
        // the errors picture, the options and the closing.
        d->findChild<QPushButton *>(QStringLiteral("salvarButton"))->click();
        pump();
        save(w.shotWith(d), QStringLiteral("register_form_errors_%1").arg(width));
        // The options are pictured once, in the wide pass. They open as a dialog of their own
        // above the form and are closed before it.
        if (width == 1280) {
            d->findChild<CustomSelectList *>()->openOptions();
            pump();
            CardDialog *options = CardDialog::topmost();
            save(w.shotWith(options), QStringLiteral("register_form_select_options"));
            options->closeWith(QVariant());
            pump();
        }
        d->closeWith(QStringLiteral("Cancel"));
        pump();
    }
}

void pickers()
{
    {
        Window w(700, 420);
        // "TR-2001" is in both lists, while "Guindaste 50t" is only in the second, so the picture
        // covers a tag from the options and one from outside them.
        auto *tags = new TagInputWidget({QStringLiteral("EQ-0101"), QStringLiteral("EQ-0102"), QStringLiteral("TR-2001"),
                                         QStringLiteral("Escavadeira 320")},
                                        {QStringLiteral("TR-2001"), QStringLiteral("Guindaste 50t")}, {});
        w.layout->addWidget(tags);
        w.layout->addStretch(1);
        pump();
        tags->field()->setFocus();
        // Typed in lower case while the labels have "EQ" in capitals, so the picture shows how the
        // field treats case.
        tags->field()->setText(QStringLiteral("eq"));
        save(w.shot(), QStringLiteral("tag_input"));
    }
    {
        Window w(1280, 720);
        auto *dialog = new CardDialog(w.window.get());
        auto *l = new QVBoxLayout(dialog->body());
        l->setContentsMargins(16, 16, 16, 16);
        auto *title = new QLabel(QStringLiteral("Identificação"));
        title->setFont(QFont(AppTheme::textFamily(), 14, QFont::Medium));
        l->addWidget(title);
        auto *list = new FilterOptionList({QStringLiteral("EQ-0101"), QStringLiteral("EQ-0102"), QStringLiteral("TR-2001"),
                                           QStringLiteral("RT-3003"), QStringLiteral("MN-4004")},
                                          {});
        l->addWidget(list);
        dialog->openModal();
        pump();
        // Only two of the five labels, EQ-0101 and EQ-0102, contain these letters, and only when
        // case is ignored.
        list->searchField()->setText(QStringLiteral("eq"));
        save(w.shotWith(dialog), QStringLiteral("filter_option_list"));
        dialog->closeWith(QStringLiteral("Cancel"));
        pump();
    }
    {
        Window w(1280, 720);
        auto *dialog = new CardDialog(w.window.get());
        // Both bounds are 512, which is 0.4 of the window's 1280, so the dialog's width is fixed
        // whatever its content asks for.
        dialog->setIntrinsicWidthBounds(int(0.4 * 1280), int(0.4 * 1280));
        auto *l = new QVBoxLayout(dialog->body());
        l->setContentsMargins(16, 16, 16, 16);
        auto *title = new QLabel(QStringLiteral("Filtrar Tipo de equip."));
        title->setFont(QFont(AppTheme::textFamily(), 14, QFont::Medium));
        l->addWidget(title);
        // Labels and keys are paired by position, so "Caminhão basculante" goes with k4.
        auto *list = new SelectOptionList({QStringLiteral("Escavadeira hidráulica"), QStringLiteral("Retroescavadeira"),
                                           QStringLiteral("Trator agrícola"), QStringLiteral("Caminhão basculante")},
                                          {QStringLiteral("k1"), QStringLiteral("k2"), QStringLiteral("k3"),
                                           QStringLiteral("k4")},
                                          {});
        list->setMinimumHeight(300);
        l->addWidget(list);
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(PlaceholderDialog::textButton(QStringLiteral("Sair")));
        l->addLayout(row);
        dialog->openModal();
        pump();
        save(w.shotWith(dialog), QStringLiteral("select_option_list"));
        dialog->closeWith(QStringLiteral("Cancel"));
        pump();
    }
    {
        Window w(1280, 720);
        // Opens on 15 March 2026, three days before the moment main fixes, so the chosen day and
        // the current day can be told apart. The dialog is then fetched as the topmost one.
        openDatePicker(w.window.get(), qv::Clock::now().date().addDays(-3));
        pump();
        CardDialog *d = CardDialog::topmost();
        save(w.shotWith(d), QStringLiteral("date_picker"));
        d->closeWith(QVariant());
        pump();
    }
}

void titles()
{
    Window w(1000, 420);
    w.layout->addWidget(new SessionTitle(QStringLiteral("Lista de cercas geográficas")));
    // The trailing underscore is needed because export is a C++ keyword.
    auto *export_ = new QPushButton(QStringLiteral("Exportar"));
    w.layout->addWidget(new SessionTitleWithActionButtons({export_}, QStringLiteral("Eventos de status do motor")));
    w.layout->addWidget(new SimpleHorizontalDivider);
    w.layout->addWidget(new SessionTitleWithButton(QStringLiteral("Novo setor"), QStringLiteral("Lista de setores"),
                                                   MaterialSymbol::add, {}));
    w.layout->addWidget(new DescriptionSessionTitleWithButton(
        QStringLiteral("Novo usuário"), QStringLiteral("Gerenciamento de usuários"), MaterialSymbol::add, {}));
    auto *row = new QHBoxLayout;
    auto *left = new QLabel(QStringLiteral("Painel A"));
    auto *divider = new SimpleVerticalDivider;
    // The divider gets a fixed size because the labels beside it would otherwise leave the row
    // only as high as a line of text.
    divider->setFixedWidth(13);
    divider->setFixedHeight(80);
    row->addWidget(left);
    row->addWidget(divider);
    row->addWidget(new QLabel(QStringLiteral("Painel B")));
    row->addStretch(1);
    w.layout->addLayout(row);
    w.layout->addStretch(1);
    save(w.shot(), QStringLiteral("section_titles_and_dividers"));
}

// Builds a simple page for the carousel: a title above seven bars of fixed heights. The title and
// the colour differ from page to page, so the picture tells which one is on view. The caller takes
// ownership of the returned widget.
QWidget *chartStandIn(const QString &title, const QColor &color)
{
    auto *page = new QWidget;
    auto *l = new QVBoxLayout(page);
    auto *t = new QLabel(title);
    t->setAlignment(Qt::AlignCenter);
    QFont f(AppTheme::textFamily());
    f.setPixelSize(16);
    f.setBold(true);
    t->setFont(f);
    l->addWidget(t);
    auto *bars = new QWidget;
    bars->setMinimumHeight(150);
    auto *bl = new QHBoxLayout(bars);
    bl->setAlignment(Qt::AlignBottom);
    for (int h : {40, 90, 60, 120, 75, 100, 50}) {
        auto *b = new QWidget;
        b->setFixedSize(22, h);
        // A plain widget paints no background of its own. With this set it fills itself with the
        // Window colour of its palette, which is why that role is the one changed below.
        b->setAutoFillBackground(true);
        QPalette pal = b->palette();
        pal.setColor(QPalette::Window, color);
        b->setPalette(pal);
        bl->addWidget(b, 0, Qt::AlignBottom);
    }
    l->addWidget(bars, 1);
    return page;
}

void cards()
{
    for (int width : {1280, 700}) {
        Window w(width, 520);
        auto *carousel = new CarrosselCard(width >= 820,
                                           {chartStandIn(QStringLiteral("Horas trabalhadas"), QColor::fromRgba(0xFF1D43FE)),
                                            chartStandIn(QStringLiteral("Eficiência"), QColor::fromRgba(0xFF50EEC3)),
                                            chartStandIn(QStringLiteral("Ociosidade"), QColor::fromRgba(0xFF001DB8))});
        w.layout->addWidget(carousel);
        w.layout->addStretch(1);
        pump();
        // Turns the page before the picture, so the carousel is shown after a move and not as it
        // first opens.
        carousel->goToNextPage();
        // Longer than the default pump, to give the page turn time to finish.
        pump(500);
        save(w.shot(), QStringLiteral("carousel_%1").arg(width));
    }
    for (int width : {1280, 700}) {
        Window w(width, 420);
        // The values are chosen for their shapes: a number, plain texts, a label with a line
        // break, a long type name, and a register date held as milliseconds and a readable date
        // split by a semicolon. 1699999999000 falls on 14 November 2023 in UTC.
        const qv::RecordMap m{{QStringLiteral("Identificação"), qv::Value(QStringLiteral("EQ-0101"))},
                              {QStringLiteral("Último registro"), qv::Value(QStringLiteral("1699999999000;14/11/2023"))},
                              {QStringLiteral("Horímetro atual"), qv::Value(1234)},
                              {QStringLiteral("Próxima\npreventiva"), qv::Value(QStringLiteral("750 horas"))},
                              {QStringLiteral("Status"), qv::Value(QStringLiteral("Acompanhar"))},
                              {QStringLiteral("Tipo de equipamento"), qv::Value(QStringLiteral("Escavadeira hidráulica de esteiras"))},
                              {QStringLiteral("Modelo"), qv::Value(QStringLiteral("320 GC"))}};
        w.layout->addWidget(new CardsPageView(width, m));
        w.layout->addStretch(1);
        save(w.shot(), QStringLiteral("cards_page_view_%1").arg(width));
    }
}

void icons()
{
    Window w(1100, 640);
    auto *grid = new QGridLayout;
    QDir dir(AppHost::assetPath(QStringLiteral("images/equip_icon")));
    QStringList slugs;
    for (const QString &f : dir.entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name))
        slugs << f.chopped(4);
    // Added by hand after the slugs read from the folder, to picture an equipment type that has no
    // drawing.
    slugs << QStringLiteral("tipo_sem_desenho");
    QList<SvgIconLoader *> loaders;
    for (int i = 0; i < slugs.size(); ++i) {
        auto *cell = new QWidget;
        auto *v = new QVBoxLayout(cell);
        auto *icon = new SvgIconLoader(QStringLiteral("assets/images/equip_icon"), slugs[i], 40,
                                       QColor::fromRgba(0xFF010B40));
        loaders << icon;
        v->addWidget(icon, 0, Qt::AlignHCenter);
        auto *label = new QLabel(slugs[i]);
        QFont f(AppTheme::textFamily());
        f.setPixelSize(9);
        label->setFont(f);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        v->addWidget(label);
        // Eight cells to a row: index 10 lands in row 1, column 2.
        grid->addWidget(cell, i / 8, i % 8);
    }
    w.layout->addLayout(grid);
    w.layout->addStretch(1);
    pump(600);
    save(w.shot(), QStringLiteral("svg_icon_loader"));
}

void smallViews()
{
    Window w(700, 420);
    auto *switches = new QHBoxLayout;
    // The three switches cover both starting positions and both colours, with empty callbacks
    // since nothing is clicked.
    switches->addWidget(new CustomSwtichButton(false, {QStringLiteral("Mensal"), QStringLiteral("Diário")}, {},
                                               QColor::fromRgba(0xFF001DB8)));
    switches->addWidget(new CustomSwtichButton(true, {QStringLiteral("Com frame"), QStringLiteral("Sem frame")}, {},
                                               QColor::fromRgba(0xFF001DB8)));
    switches->addWidget(new CustomSwtichButton(false, {QStringLiteral("Operação"), QStringLiteral("Site")}, {},
                                               QColor::fromRgba(0xFF010B40)));
    switches->addStretch(1);
    w.layout->addLayout(switches);
    w.layout->addSpacing(20);
    // Each call makes new labels, because a widget can belong to only one tile. The leading spaces
    // indent the entries under their title.
    auto makeTile = [](bool expanded, const QString &title) {
        QList<QWidget *> children;
        for (const QString &t : {QStringLiteral("Texto"), QStringLiteral("Caixa de seleção"), QStringLiteral("Assinatura")}) {
            auto *c = new QLabel(QStringLiteral("      ") + t);
            c->setMinimumHeight(28);
            children << c;
        }
        return new ControlledExpansionTile(expanded, title, children, {}, {});
    };
    w.layout->addWidget(makeTile(true, QStringLiteral("Campos básicos")));
    auto *hovered = makeTile(false, QStringLiteral("Listas globais"));
    w.layout->addWidget(hovered);
    w.layout->addWidget(makeTile(false, QStringLiteral("Tabelas")));
    w.layout->addStretch(1);
    pump();
    // No pointer moves during the run, so the header is sent an enter event to be pictured as
    // hovered. The tile is a closed one, between an open and another closed tile for comparison.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(hovered->header(), &enter);
    save(w.shot(), QStringLiteral("switch_and_expansion_tiles"));
}

// Pictures the weekly hours dialog after a save attempt, with five full days, one half-filled day
// and one empty day. Fields, keys and texts all share the index 2 * day + side, which must stay
// the same in the three places.
void workRegime()
{
    Window w(1280, 900);
    const QStringList days = {QStringLiteral("Segunda-feira"), QStringLiteral("Terça-feira"), QStringLiteral("Quarta-feira"),
                              QStringLiteral("Quinta-feira"),  QStringLiteral("Sexta-feira"), QStringLiteral("Sábado"),
                              QStringLiteral("Domingo")};
    const QStringList keys = {QStringLiteral("monday"), QStringLiteral("tuesday"), QStringLiteral("wednesday"),
                              QStringLiteral("thursday"), QStringLiteral("friday"), QStringLiteral("saturday"),
                              QStringLiteral("sunday")};
    RegisterFormSpec spec;
    for (int d = 0; d < 7; ++d)
        for (int side = 0; side < 2; ++side) {
            // Each day has two fields with the same label: side 0 is the start and side 1 the end,
            // whose key carries an added F. Thursday is day 3, so it takes position 6 with
            // "thursday" and position 7 with "thursdayF".
            FormFieldSpec f;
            f.nameField = days[d];
            f.key = side ? keys[d] + QStringLiteral("F") : keys[d];
            f.type = QStringLiteral("CustomForm");
            f.typeData = KeyboardType::DateTime;
            spec.insert(2 * d + side, f);
        }
    QStringList texts(14);
    // Monday to Friday get both times, filling indexes 0 to 9.
    for (int d = 0; d < 5; ++d) {
        texts[2 * d] = QStringLiteral("07:00");
        texts[2 * d + 1] = QStringLiteral("17:00");
    }
    // Index 10 is 2 * 5 + 0, Saturday's start. Its end at 11 stays empty, as do Sunday's 12 and
    // 13, so the save below meets a day with only one of its times.
    texts[10] = QStringLiteral("07:00");
    auto controllers = makeTextControllers(texts);
    const FormKey key;
    showRegisterRegTrab(w.window.get(), buildRegTrabFormWidget(spec, controllers), key, true, controllers, spec);
    pump();
    auto *d = qobject_cast<RegisterRegTrabDialog *>(CardDialog::topmost());
    // Runs the dialog's own save before the picture, so the view shows its answer to the
    // half-filled Saturday. The dialog is still needed afterwards for the picture and the closing.
    d->save();
    pump();
    save(w.shotWith(d), QStringLiteral("work_regime_dialog"));
    d->closeWith(QStringLiteral("Cancel"));
    pump();
}

} // namespace

void signInScreens()
{
    // The two widths differ by one pixel, on either side of the 820 that the other views here use
    // for the wide layout.
    for (int width : {819, 820}) {
        Window w(width, 640);
        // Without this the margins of 16 on each side would leave the screen 787 or 788 wide, and
        // neither picture would reach 820.
        w.layout->setContentsMargins(0, 0, 0, 0);
        w.layout->addWidget(new AuthLogin);
        save(w.shot(), QStringLiteral("sign_in_%1").arg(width));
    }
    {
        Window w(1100, 640);
        w.layout->setContentsMargins(0, 0, 0, 0);
        auto *forgot = new AuthForgot;
        // The message is set directly, so the error state is pictured without sending any request.
        forgot->errorMessage(QStringLiteral("There is no user record corresponding to this identifier."));
        w.layout->addWidget(forgot);
        save(w.shot(), QStringLiteral("password_reset_1100"));
    }
    {
        Window w(1000, 640);
        w.layout->setContentsMargins(0, 0, 0, 0);
        auto *splash = new AnimatedSplashScreen;
        w.layout->addWidget(splash);
        QElapsedTimer t;
        t.start();
        // Runs in pumps of 120 ms until at least 2.2 seconds have passed, so the start screen's
        // animation is pictured at about the same point in each run.
        while (t.elapsed() < 2200)
            pump();
        save(w.shot(), QStringLiteral("start_screen_after_2s"));
    }
}

void maintenanceItems()
{
    namespace Keys = MaintenanceItemKeys;
    // Builds one item record. The tempID is also the key under which the loop below files the
    // item, so the identifiers must differ or a later item would replace an earlier one.
    auto item = [](const char *id, const char *description, qint64 component, const char *compStr, qint64 interval,
                   const char *partNumber, const char *quantity) {
        return qv::RecordMap{{Keys::description, description}, {Keys::component, component}, {Keys::interval, interval},
                             {Keys::partNumber, partNumber},   {Keys::quantity, quantity},   {Keys::tempID, id},
                             {Keys::compStr, compStr}};
    };
    qv::RecordMap items;
    // The five items fall into three intervals: two at 250, one at 500 and two at 1000. Some lack
    // a part number or a quantity, and one description is long enough to need wrapping.
    for (const qv::RecordMap &i :
         {item("1", "Filtro de óleo do motor", 0, "Motor", 250, "FO-2231", "1"),
          item("2", "Óleo do motor 15W40", 0, "Motor", 250, "", "18 L"),
          item("3", "Filtro de combustível", 0, "Motor", 500, "FC-118", ""),
          item("4", "Óleo da transmissão e dos comandos finais, troca completa com limpeza do respiro", 1,
               "Transmissão", 1000, "", "32 L"),
          item("5", "Filtro de retorno hidráulico", 2, "Sistema hidráulico", 1000, "RH-55", "2")})
        items.insert(i.value(Keys::tempID).toString(), i);
    // The key t1 is the part before the semicolon in the type passed to the list below. The names
    // follow the component numbers of the items: 0 is Motor, 1 Transmissão and 2 Sistema
    // hidráulico.
    const qv::RecordMap lists{{QStringLiteral("t1"), QStringLiteral("Motor;Transmissão;Sistema hidráulico;")}};
    for (int width : {1280, 600}) {
        Window w(width, 640);
        auto *list = new MaintenanceItemList(items, QStringLiteral("t1;Escavadeira"), lists, width >= 820);
        w.layout->addWidget(list);
        w.layout->addStretch(1);
        pump();
        // Clicks the headers of the 250 and 1000 groups and leaves the 500 group as it first
        // appears, so both states are in one picture. The interval is read from a property of the
        // header's parent.
        for (QWidget *header : list->findChildren<QWidget *>(QStringLiteral("revisionGroupHeader")))
            if (header->parentWidget()->property("interval").toLongLong() != 500) {
                const QPointF at(5, 5);
                // Only a release is sent, because the header reacts to the release and needs no
                // press before it.
                QMouseEvent release(QEvent::MouseButtonRelease, at, header->mapToGlobal(at), Qt::LeftButton,
                                    Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(header, &release);
            }
        save(w.shot(), QStringLiteral("maintenance_items_%1").arg(width));
        if (width == 1280) {
            // Opens the item stored under "1", the engine oil filter, which has every field filled
            // in.
            list->editItem(QStringLiteral("1"));
            pump();
            save(w.shotWith(CardDialog::topmost()), QStringLiteral("maintenance_item_dialog"));
            CardDialog::topmost()->closeWith(QStringLiteral("Cancel"));
            pump();
        }
    }
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // One fixed moment, so that the pictures that show dates are the same whatever day they are made.
    qv::Clock::setFixedNow(QDateTime(QDate(2026, 3, 18), QTime(10, 0), qv::Clock::localZone()).toMSecsSinceEpoch());
    // Without an argument the pictures go to a "gallery" folder under the current directory.
    // mkpath also creates missing parent folders and accepts one that already exists.
    g_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath() + QStringLiteral("/gallery");
    QDir().mkpath(g_out);
    // Installed before any widget is built, so that all views take the theme's fonts and colours
    // from the start.
    AppTheme::install();
    // Each of these functions opens and destroys its own windows, so none needs another to have
    // run first. Their order only sets the order of the printed paths.
    panels();
    placeholder();
    progress();
    registerForm();
    pickers();
    titles();
    cards();
    icons();
    smallViews();
    workRegime();
    signInScreens();
    maintenanceItems();
    QTextStream out(stdout);
    // as_const keeps the loop from detaching, and so copying, the shared list.
    for (const QString &p : std::as_const(g_saved))
        out << p << '\n';
    return 0;
}
