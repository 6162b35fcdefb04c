#pragma once
#include <QDialog>

class QLineEdit;
class QPushButton;

namespace quorvel {

// A small window-modal alert with one text field and a confirm and a cancel button, opened without
// blocking. The field shows what is typed as plain text.
class NameDialog final : public QDialog {
    Q_OBJECT
public:
    NameDialog(const QString& title, const QString& placeholder, const QString& confirm, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QLineEdit* field() const { return field_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QLineEdit* field_;
    QPushButton* confirm_;
    QPushButton* cancel_;
};

}  // namespace quorvel
