#include "fonts.h"

#include "form.h"

void installFontSubstitutes()
{
    // Debian's IPA fonts bring no fontconfig alias for the design's faces,
    // which would otherwise all fall back to one sans face.
    QFont::insertSubstitution(QStringLiteral("MS Mincho"), QStringLiteral("IPAMincho"));
    QFont::insertSubstitution(QStringLiteral("MS PMincho"), QStringLiteral("IPAPMincho"));
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans"));
    // The same Mincho faces under their Japanese names.
    QFont::insertSubstitution(QStringLiteral("\uFF2D\uFF33 \u660E\u671D"), QStringLiteral("IPAMincho"));
    QFont::insertSubstitution(QStringLiteral("\uFF2D\uFF33 \uFF30\u660E\u671D"), QStringLiteral("IPAPMincho"));
}

QFont designFont(const char* face, int characterHeight, bool bold)
{
    QFont font(QString::fromUtf8(face));
    font.setPixelSize(qMax(1, TForm::scaled(characterHeight)));
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}
