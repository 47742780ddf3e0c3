#pragma once
// The language of the window: Turkish, as always, unless the user's language is English.

#include <QTranslator>

#include <memory>
#include <string_view>

enum class InterfaceLanguage { Turkish, English };

// The language named by the locale variables, as given (null or empty: unset). The first one set
// decides, in this order: LANGUAGE (a colon-separated list, whose first "tr" or "en" entry
// counts, Turkish when it has neither), then LC_ALL, LC_MESSAGES and LANG. English only for a
// language "en" (en, en_GB.UTF-8, en_US@euro ...); C, POSIX and every other language give Turkish.
InterfaceLanguage interfaceLanguage(const char* language, const char* lcAll, const char* lcMessages,
                                    const char* lang);
// The same, read from the environment.
InterfaceLanguage interfaceLanguage();

// The window's texts and Qt's own (the message boxes' buttons, the box's context menu) in language,
// for as long as this object lives; needs a QCoreApplication. Qt's texts come from its installed
// translations (Debian: qt6-translations-l10n); where they are missing, Qt's own stay English.
class InterfaceTranslation {
public:
    explicit InterfaceTranslation(InterfaceLanguage language);
    ~InterfaceTranslation();
    InterfaceTranslation(const InterfaceTranslation&) = delete;
    InterfaceTranslation& operator=(const InterfaceTranslation&) = delete;

private:
    std::unique_ptr<QTranslator> window;
    std::unique_ptr<QTranslator> qt;
};
