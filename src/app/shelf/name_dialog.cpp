/*
 * Builds a window-modal dialog with a bold plain-text heading, one line edit and a cancel and a
 * confirm button. Confirm accepts and cancel rejects; the caller fills the field with setText()
 * before opening and reads it back with text() once the dialog finishes.
 */
#include "app/shelf/name_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

NameDialog::NameDialog(const QString& title, const QString& placeholder, const QString& confirm, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(title, this);
    // Plain text, so a title is never read as markup.
    heading->setTextFormat(Qt::PlainText);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("nameField"));
    field_->setPlaceholderText(placeholder);
    field_->setMinimumWidth(260);
    layout->addWidget(field_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = new QPushButton(QStringLiteral("キャンセル"), this);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    confirm_ = new QPushButton(confirm, this);
    confirm_->setObjectName(QStringLiteral("confirmButton"));
    // As the default button, confirm also fires on Return in the field, so Return accepts the
    // dialog.
    confirm_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    layout->addLayout(buttons);
    connect(confirm_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

QString NameDialog::text() const { return field_->text(); }

void NameDialog::setText(const QString& text) { field_->setText(text); }

}  // namespace quorvel
