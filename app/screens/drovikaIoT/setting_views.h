#pragma once

#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_elements_ui_forms.h"
#include "functions/drovikaIoTFunctions/fun_setting_views.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QPointer>
#include <QWidget>

class QLabel;
class QStackedWidget;
class QVBoxLayout;
class CustomForm;

// The threshold dialog of one display pair: two whole numbers, saved when they keep the pair's
// order rule; anything else keeps the dialog open and saves nothing.
class DisplayPairDialog : public CardDialog
{
    Q_OBJECT
public:
    DisplayPairDialog(QWidget *context, bool isWide, DisplayPair pair, const qv::ValueList &shown,
                      const QString &customerKey);

    CustomForm *firstField() const { return m_first; }
    CustomForm *secondField() const { return m_second; }
    // What "Salvar" does; the write it started, when it started one.
    std::optional<qv::VoidFuture> save();

private:
    // Where it was opened from: a failed save opens it there again.
    QPointer<QWidget> m_context;
    bool m_isWide;
    DisplayPair m_pair;
    QString m_customerKey;
    TextControllerPtr m_firstText;
    TextControllerPtr m_secondText;
    CustomForm *m_first = nullptr;
    CustomForm *m_second = nullptr;
};

// Opens the threshold dialogs; they return at once.
void efFormatConfig(QWidget *context, bool isWide, const qv::ValueList &shown, const QString &customerKey);
void maintPrevFormatConfig(QWidget *context, bool isWide, const qv::ValueList &shown, const QString &customerKey);
void gestHoriFormatConfig(QWidget *context, bool isWide, const qv::ValueList &shown, const QString &customerKey);

// The display parameters page (1000.1): the journey option and the three threshold legends of the
// customer's info node, each with the button that changes it. A user who is not administrative
// sees the values without the buttons.
class SettingExibicoes : public QWidget
{
    Q_OBJECT
public:
    SettingExibicoes(bool isWide, const QString &customerKey, QWidget *parent = nullptr);
    ~SettingExibicoes() override;

    void start();
    void setWide(bool isWide) { m_isWide = isWide; }

    qint64 currentEventDisp() const { return m_eventDisp; }
    // "loading", "error" or "content".
    QString bodyState() const;
    bool isReadOnly() const { return m_readOnly; }

    // The title callback of the journey block.
    void onEventDispAction(const QString &command);

private:
    // The journey option's form over these controllers.
    void openEventDispForm(const TextControllerList &controllers);
    void showInfo(const qv::RecordMap &info);
    void render();
    void showError(const qv::Error &error);
    QWidget *block(const QString &description, const QString &buttonLabel, std::function<void()> onPress,
                   QWidget *content, const QString &name);
    QWidget *legend(DisplayPair pair, const qv::ValueList &values);

    bool m_isWide;
    QString m_customerKey;
    bool m_readOnly;
    qint64 m_eventDisp = 0;
    qv::RecordMap m_info;
    FormKey m_formKey;
    RegisterFormSpec m_formSpec;
    qv::StreamController<qv::RecordMap> m_controller;
    qv::StreamSubscription m_subscription;

    QStackedWidget *m_body = nullptr;
    QWidget *m_loading = nullptr;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_error;
};
