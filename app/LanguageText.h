#pragma once

#include <QString>

// The process-wide current language and the lookup of user-visible texts.
// Index 0 Simplified Chinese, 1 Traditional Chinese, 2 English.

// Selects the language by index; other indices change nothing.
void setLanguage(int index);
void loadLanguage(int index);
// "zh-CN", "zh-TW" or "en" (exact case) select a language and return false;
// any other code changes nothing and returns true (unknown).
bool setLanguageByCode(const char *code);
int currentLanguage();

// The text under section/key in the current language file; empty when missing.
// On first need the three bundled files are copied into settingsDir()/Lang,
// after which the copies are read, so the user may edit them.
QString langText(const QString &section, const QString &key);

// settingsDir() + "/Lang".
QString languageDir();
// The current language file (inside languageDir()).
QString currentLanguageFile();
