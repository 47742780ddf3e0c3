#pragma once
// How the window tells the user that something failed; replaced by a recording fake in the tests,
// where a modal box would wait for a click that never comes.

#include <QString>

class QWidget;

class MessageShower {
public:
    virtual ~MessageShower() = default;
    // Shows a failure to the user over parent (which may be null); returns when the user has seen it.
    virtual void showError(QWidget* parent, const QString& title, const QString& text) = 0;
    // Tells the user that something went well, over parent; returns when the user has seen it.
    virtual void showInformation(QWidget* parent, const QString& title, const QString& text) = 0;
};

// The real one: a modal box; an error also goes to stderr as one line.
class BoxMessageShower final : public MessageShower {
public:
    void showError(QWidget* parent, const QString& title, const QString& text) override;
    void showInformation(QWidget* parent, const QString& title, const QString& text) override;
};
