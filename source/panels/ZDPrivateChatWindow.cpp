// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "source/panels/ZDPrivateChatWindow.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <exception>

#include "source/customization/ZDCustomizationManager.h"
#include "source/panels/ZDChatWidgets.h"
#include "source/shell/ZDLog.h"
#include "source/widgets/ZDImageWidget.h"

namespace {

// Takes the key of a string, not the text itself. Two of the translated texts hold a place for the
// participant's name, which the caller fills in with arg.
QString Text(const char* key)
{
    return ZDCustomizationManager::TranslateString(key);
}

}  // namespace

ZDPrivateChatWindow::ZDPrivateChatWindow(QWidget* parent) : ZDWindowWidget(parent)
{
    // BuildForm has to run first: it creates the history, the input and the send button that the
    // lines below use without a null check.
    BuildForm();
    history->SetChatTemplate(QStringLiteral(":/templates/chat_history.html"));
    history->ResetHistory();
    sendButton->SetImages(QStringLiteral(":/images/CallWindow/chat_send_reg.png"),
                          QStringLiteral(":/images/CallWindow/chat_send_press.png"));
    sendButton->SetPressedImage(QStringLiteral(":/images/CallWindow/chat_send_press.png"));
    // A chat window is placed by its owner each time; it never stores or reuses a position.
    SetRememberBounds(false);
    connect(input, &ZDChatTextWidget::TextTyped, this, &ZDPrivateChatWindow::OnNewChatText);
    connect(sendButton, &ZDImageButton::clicked, this, &ZDPrivateChatWindow::OnSendClicked);
    connect(input, &QTextEdit::textChanged, this, &ZDPrivateChatWindow::OnTextChanged);
    // The input's textChanged signal has not yet reached OnTextChanged, so the state for "nothing
    // to send" is set by hand here.
    sendButton->setEnabled(false);
    sendButton->SetOpacity(0.5);
}

ZDPrivateChatWindow::~ZDPrivateChatWindow() = default;

void ZDPrivateChatWindow::BuildForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ZDPrivateChatWindow"));
    resize(477, 329);
    setMinimumSize(468, 323);
    setBaseSize(468, 0);
    // From top to bottom the form is the caption, the history and the input row, stacked in
    // chatWidget inside a 5-pixel margin. The object names are also used for look-up: the test
    // finds the history as ChatBrowser.
    auto* outer = new QHBoxLayout(this);
    outer->setObjectName(QStringLiteral("horizontalLayout"));
    outer->setContentsMargins(5, 5, 5, 5);

    chatWidget = new QWidget(this);
    chatWidget->setObjectName(QStringLiteral("PrivateChatWidget"));
    chatWidget->setMinimumSize(0, 0);
    chatWidget->setMaximumSize(65000, 65000);
    auto* column = new QVBoxLayout(chatWidget);
    column->setObjectName(QStringLiteral("verticalLayout"));
    column->setContentsMargins(0, 0, 0, 0);

    caption = new QWidget(chatWidget);
    caption->setObjectName(QStringLiteral("ChatCaption"));
    // Equal minimum and maximum heights pin the caption bar at 40 pixels, so making the window
    // taller does not stretch it.
    caption->setMinimumSize(0, 40);
    caption->setMaximumSize(16777215, 40);
    auto* icon = new QWidget(caption);
    icon->setObjectName(QStringLiteral("ChatIcon"));
    icon->setGeometry(16, 4, 25, 25);
    auto* title = new QWidget(caption);
    title->setObjectName(QStringLiteral("ChatTitle"));
    title->setGeometry(56, 0, 377, 35);
    auto* titleLayout = new QHBoxLayout(title);
    titleLayout->setObjectName(QStringLiteral("horizontalLayout_3"));
    titleLayout->setContentsMargins(0, 0, 0, 0);
    captionLabel = new QLabel(title);
    captionLabel->setObjectName(QStringLiteral("ChatWithLabel"));
    // The caption carries a participant's chosen name: never read as markup.
    captionLabel->setTextFormat(Qt::PlainText);
    titleLayout->addWidget(captionLabel);
    column->addWidget(caption);

    historyBox = new QFrame(chatWidget);
    historyBox->setObjectName(QStringLiteral("ChatHistoryBox"));
    auto* historyLayout = new QVBoxLayout(historyBox);
    historyLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    historyLayout->setSpacing(0);
    historyLayout->setContentsMargins(0, 0, 0, 0);
    history = new ZDChatHistoryWidget(historyBox);
    history->setObjectName(QStringLiteral("ChatBrowser"));
    historyLayout->addWidget(history);
    column->addWidget(historyBox);

    inputContainer = new QWidget(chatWidget);
    inputContainer->setObjectName(QStringLiteral("ChatBoxContainer"));
    inputContainer->setMinimumHeight(50);
    auto* inputLayout = new QHBoxLayout(inputContainer);
    inputLayout->setObjectName(QStringLiteral("horizontalLayout_2"));
    inputLayout->setContentsMargins(0, 0, 0, 0);
    input = new ZDChatTextWidget(inputContainer);
    input->setObjectName(QStringLiteral("ChatBox"));
    input->setMinimumSize(40, 45);
    input->setMaximumSize(342342, 44);
    inputLayout->addWidget(input);
    sendButton = new ZDImageButton(inputContainer);
    sendButton->setObjectName(QStringLiteral("SendPrivateChat"));
    sendButton->setFixedSize(45, 44);
    inputLayout->addWidget(sendButton);
    column->addWidget(inputContainer);

    outer->addWidget(chatWidget);
    setWindowTitle(QStringLiteral("Form"));
    captionLabel->setText(QStringLiteral("TextLabel"));
    sendButton->setText(QString());
}

void ZDPrivateChatWindow::RetranslateForm()
{
    setWindowTitle(QStringLiteral("Form"));
    captionLabel->setText(QStringLiteral("TextLabel"));
    sendButton->setText(QString());
}

// Both ways of sending end here: the input's TextTyped signal and the send button through
// OnSendClicked. Line breaks become "<br>", the form the history and the receiver of
// PrivateMessageOut expect, so "a\nb" is shown and sent as "a<br>b".
void ZDPrivateChatWindow::OnNewChatText(const QString& text)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("private chat message sent"));
    QString converted = text;
    converted.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    // The user's own message enters the history before the signal goes out, so it is shown
    // whatever the receiver does with it.
    history->AddChatHistoryItem(ownDisplayName, ZDChatHistoryWidget::Now(), converted);
    emit PrivateMessageOut(participantScipId, converted);
}

void ZDPrivateChatWindow::OnSendClicked()
{
    const QString text = input->toPlainText();
    // The button is disabled while the box is empty, so this check matters for direct calls of the
    // slot.
    if (text.isEmpty()) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Text size is zero, not sending it out."));
        return;
    }
    OnNewChatText(text);
    // Emptying the box fires textChanged, and OnTextChanged then disables the button again.
    input->setPlainText(QString());
}

void ZDPrivateChatWindow::OnTextChanged()
{
    // The placeholder is real content of the box and toPlainText returns it, so testing for empty
    // text alone would let the user send the placeholder.
    const bool usable = !input->toPlainText().isEmpty() && !input->IsShowingPlaceholder();
    sendButton->SetOpacity(usable ? 1.0 : 0.5);
    sendButton->setEnabled(usable);
}

void ZDPrivateChatWindow::AddIncomingChatText(const QDateTime& time, const QString& text)
{
    history->AddChatHistoryItem(participantName, time, text);
}

// Switches only the input, the button and the caption; the history stays readable. For Bob the
// English caption becomes "Bob (offline)" and later "Bob" again.
void ZDPrivateChatWindow::SetReadOnly(bool readOnly)
{
    input->setEnabled(!readOnly);
    sendButton->setVisible(!readOnly);
    captionLabel->setText(readOnly ? Text("APP_STRINGS_ZUR_CALL_PRIVATE_CHAT_USER_OFFLINE").arg(participantName)
                                   : participantName);
}

void ZDPrivateChatWindow::Orphanize()
{
    try {
        SetReadOnly(true);
        // From here on closeEvent deletes the window instead of reporting to the owner.
        orphaned = true;
    } catch (...) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Error orphanizing chat window"));
    }
}

void ZDPrivateChatWindow::OnLectureSetOffline()
{
    try {
        // The orphaned flag is left alone, so this state can be undone and closing still reports
        // to the owner.
        SetReadOnly(true);
    } catch (...) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Error on chat window entering lecture mode"));
    }
}

void ZDPrivateChatWindow::OnLectureOffSetOnline()
{
    try {
        SetReadOnly(false);
    } catch (...) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Error on chat window leaving lecture mode"));
    }
}

void ZDPrivateChatWindow::setVisible(bool visible)
{
    // The owner places the window; the base's first-show placement is not wanted here.
    ZDWidget::setVisible(visible);
}

void ZDPrivateChatWindow::showEvent(QShowEvent* event)
{
    ZDWindowWidget::showEvent(event);
    // SetParticipantName only stores the name, and BuildForm leaves a dummy text in the label, so
    // showing the window is what brings the name into the caption.
    captionLabel->setText(participantName);
    input->setFocus(Qt::OtherFocusReason);
}

void ZDPrivateChatWindow::closeEvent(QCloseEvent* event)
{
    ZDWindowWidget::closeEvent(event);
    // Accepted after the base has run, so the window closes whatever the base left in the event.
    event->accept();
    if (orphaned)
        deleteLater();
    else
        emit PrivateChatClosing(participantScipId);
}

void ZDPrivateChatWindow::changeEvent(QEvent* event)
{
    ZDWindowWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // The form's dummy texts go in first and the real ones replace them below, so this order
        // must stay.
        RetranslateForm();
        setWindowTitle(Text("APP_STRINGS_ZUR_CALL_PRIVATE_CHAT_WITH").arg(participantName));
        input->SetPlaceHolderText(Text("APP_STRINGS_ZUR_CALL_CHAT_SAY_SOMETHING"));
        captionLabel->setText(participantName);
    }
}
