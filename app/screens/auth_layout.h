#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;
class SvgImageView;

// The page both sign-in screens share: a gradient side panel with the white logo when the window is
// at least 820 wide, and a centred scrollable column with the small logo above the form otherwise.
class AuthPage : public QWidget
{
    Q_OBJECT
public:
    explicit AuthPage(QWidget *parent = nullptr);

    static constexpr int kWideWidth = 820;

    // The column under the small logo and the 20 gap: form, message line, button, link row.
    QVBoxLayout *column() const { return m_column; }
    QLabel *addMessageLine();
    QPushButton *addActionButton(const QString &label);
    QPushButton *addLinkRow(const QString &text, const QString &link);
    bool sidePanelShown() const;
    bool smallLogoShown() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void applyWidth();

    QWidget *m_sidePanel = nullptr;
    SvgImageView *m_smallLogo = nullptr;
    QVBoxLayout *m_column = nullptr;
};

// A progress indicator in the middle of the window that the user cannot close.
class BlockingProgressDialog;
BlockingProgressDialog *openBlockingProgress(QWidget *over);
void closeBlockingProgress(BlockingProgressDialog *dialog);
