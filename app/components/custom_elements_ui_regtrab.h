#pragma once

#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_elements_ui_forms.h"

#include <qv/async.h>
#include <qv/value.h>

#include <functional>

class QLabel;

// One row per weekday of a work-regime form: the day, then a start ("Início") and an end ("Fim")
// field. The RegisterFormSpec's even entries describe the days; the controller at n holds the day's start and
// the one at n + 1 its end.
QList<QWidget *> buildRegTrabFormWidget(const RegisterFormSpec &spec, const TextControllerList &controllers);

// The work-regime dialog. "Salvar" requires every day to be filled on both sides or left empty;
// otherwise it shows "O início e o fim devem ser preenchidos." and stays open. A good save sends
// ["updateRegTrab", {day key: "start-end", ...}] to onResult.
class RegisterRegTrabDialog : public CardDialog
{
    Q_OBJECT
public:
    RegisterRegTrabDialog(QWidget *context, const QList<QWidget *> &rows, const FormKey &formKey, bool scrollbars,
                          const TextControllerList &controllers, const RegisterFormSpec &spec,
                          std::function<void(const qv::ValueList &)> onResult);

    // Filled times must also pass `accepts`; a time that does not shows `message` and keeps the
    // dialog open. Without a rule any text is a time.
    void setTimeRule(std::function<bool(const QString &)> accepts, const QString &message);

    bool isIncomplete() const { return m_incomplete; }
    QLabel *incompleteMessage() const { return m_message; }
    void save();

private:
    TextControllerList m_controllers;
    RegisterFormSpec m_spec;
    std::function<void(const qv::ValueList &)> m_onResult;
    bool m_incomplete = false;
    std::function<bool(const QString &)> m_acceptsTime;
    QString m_timeMessage;
    QLabel *m_message = nullptr;
    QWidget *m_messageHolder = nullptr;
};

// Opens the work-regime dialog; completes with the days filled on both sides (the day's key to
// "start-end"), or an empty map when the user left with "Voltar".
qv::Future<qv::RecordMap> showRegisterRegTrab(QWidget *context, const QList<QWidget *> &rows, const FormKey &formKey,
                                              bool scrollbars, const TextControllerList &controllers,
                                              const RegisterFormSpec &spec);
