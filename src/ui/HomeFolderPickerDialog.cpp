// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/HomeFolderPickerDialog.h"

#include "ui/Icons.h"

#include <QFileDialog>
#include <QTimer>

#include <memory>

namespace tokavane
{

// Serves one folder request at a time through a Qt file dialog and reports the result to a
// callback. open() returns without waiting; the dialog's signals deliver the answer later, and
// m_dialog marks the request as pending until the dialog is destroyed.
HomeFolderPickerDialog::HomeFolderPickerDialog(QObject *parent)
    : QObject(parent)
{
}

HomeFolderPickerDialog::~HomeFolderPickerDialog()
{
    // The dialog has no parent to delete it. The pointer is null when no dialog exists, and
    // deleting null does nothing.
    delete m_dialog.data();
}

void HomeFolderPickerDialog::open(
    const QString &startFolder, const QString &message, std::function<void(std::optional<QString> folder)> done)
{
    if (m_dialog) {
        m_dialog->raise();
        m_dialog->activateWindow();
        // Queued, so the callback does not run inside open(); it is dropped if this object is
        // destroyed first.
        QTimer::singleShot(0, this, [done = std::move(done)] { done(std::nullopt); });
        return;
    }

    // A desktop folder chooser has no message area of its own, so the message is the window's title.
    auto *dialog = new QFileDialog(nullptr, message, startFolder);
    dialog->setObjectName(QStringLiteral("homeFolderDialog"));
    dialog->setWindowIcon(Icons::appIcon());
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setWindowModality(Qt::NonModal);
    m_dialog = dialog;

    // Exactly one answer: the chosen folder on acceptance, nothing on any other way out.
    auto answered = std::make_shared<bool>(false);
    auto answer = [answered, done = std::move(done)](std::optional<QString> folder) {
        // Cancelling raises both rejected and finished; the flag shared by the lambda's copies
        // lets just the first through.
        if (*answered)
            return;
        *answered = true;
        done(std::move(folder));
    };
    connect(dialog, &QFileDialog::fileSelected, this,
        [answer](const QString &folder) { answer(folder.isEmpty() ? std::nullopt : std::optional<QString>(folder)); });
    connect(dialog, &QDialog::rejected, this, [answer] { answer(std::nullopt); });
    connect(dialog, &QDialog::finished, this, [this, dialog, answer] {
        answer(std::nullopt);
        // The dialog is still emitting its signal here, so its deletion waits for the event loop.
        dialog->deleteLater();
        Q_EMIT closed();
    });

    Q_EMIT opened();
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

} // namespace tokavane
