/*
 * Picks Turkish or English from locale strings and installs the translators that go with the
 * choice. The overload without arguments passes four environment variables to the one that takes
 * them as parameters, so the decision itself depends on its arguments alone. The result goes to
 * InterfaceTranslation, whose translators must outlive the widgets' need for translated text.
 */
#include "interface_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>

#include <cstdlib>

namespace {

// The language part of a locale name or LANGUAGE entry: "en" of "en_US.UTF-8@euro".
std::string_view languagePart(std::string_view name)
{
    return name.substr(0, name.find_first_of("_.@"));
}

}  // namespace

InterfaceLanguage interfaceLanguage(const char* language, const char* lcAll, const char* lcMessages,
                                    const char* lang)
{
    if (language && *language) {
        std::string_view entries = language;
        while (!entries.empty()) {
            const std::string_view::size_type colon = entries.find(':');
            const std::string_view entry = languagePart(entries.substr(0, colon));
            if (entry == "en")
                return InterfaceLanguage::English;
            if (entry == "tr")
                return InterfaceLanguage::Turkish;
            // The last entry has no colon, so the view becomes empty and the loop ends. With
            // "de:en_GB" the first pass leaves "en_GB", which then gives English.
            entries = colon == std::string_view::npos ? std::string_view() : entries.substr(colon + 1);
        }
        // A LANGUAGE that is set settles the matter: "de" gives Turkish even when LANG is
        // en_US.UTF-8.
        return InterfaceLanguage::Turkish;
    }
    for (const char* locale : {lcAll, lcMessages, lang}) {
        // LC_ALL=C gives Turkish although LANG may be en_US, because the loop stops at the first
        // non-empty value.
        if (locale && *locale)
            return languagePart(locale) == "en" ? InterfaceLanguage::English : InterfaceLanguage::Turkish;
    }
    return InterfaceLanguage::Turkish;
}

InterfaceLanguage interfaceLanguage()
{
    return interfaceLanguage(std::getenv("LANGUAGE"), std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                             std::getenv("LANG"));
}

InterfaceTranslation::InterfaceTranslation(InterfaceLanguage language)
    : window(std::make_unique<QTranslator>()), qt(std::make_unique<QTranslator>())
{
    // The window's texts are written in Turkish, Qt's in English.
    const bool english = language == InterfaceLanguage::English;
    if (english && window->load(QStringLiteral(":/i18n/zenvar_notica_en.qm")))
        QCoreApplication::installTranslator(window.get());
    if (qt->load(english ? QStringLiteral("qtbase_en") : QStringLiteral("qtbase_tr"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt.get());
}

InterfaceTranslation::~InterfaceTranslation() = default;
