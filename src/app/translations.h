#pragma once

class QCoreApplication;
class QLocale;

// Loads Qt's own translations (its file choosers, context menus and standard buttons) for
// `locale` from the translations Qt was installed with, so that they speak the user's language
// as the program's own texts do. False when there is none for that locale (English stays).
bool installQtTranslations(QCoreApplication& application, const QLocale& locale);
