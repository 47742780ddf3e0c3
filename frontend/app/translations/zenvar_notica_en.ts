<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="tr">
<context>
    <name>fnotica</name>
    <message>
        <source>Nota yazın ya da şarkı listesinden seçin, bip sesleriyle dinleyin</source>
        <translation>Write notes or choose a song from the list, and hear them as beeps</translation>
    </message>
    <message>
        <source>Buradan Şarkı Seçin</source>
        <translation>Choose a song here</translation>
    </message>
    <message>
        <source>Şarkı listesi</source>
        <translation>Song list</translation>
    </message>
    <message>
        <source>Notaları buraya yazın ve &quot;Dinle&quot; tuşuna basın</source>
        <translation>Type the notes here and press &quot;Listen&quot;</translation>
    </message>
    <message>
        <source>Notalar</source>
        <translation>Notes</translation>
    </message>
    <message>
        <source>Harflerle nota yazımı: c d e f g a b notalardır, büyük harf uzun notadır, önüne # gelen nota uzar, önüne + gelen nota bir oktav tiz çalar, p sustur; Enter ya da &quot;Dinle&quot; notaları çalar</source>
        <translation>Letter notation: c d e f g a b are the notes, an upper-case letter is a long note, # before a note makes it longer, + before a note plays it an octave higher, p is a rest; Enter or &quot;Listen&quot; plays the notes</translation>
    </message>
    <message>
        <source>Temizle</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>Kutuyu boşaltır ve şarkı seçimini kaldırır</source>
        <translation>Empties the box and clears the choice of song</translation>
    </message>
    <message>
        <source>Dinle</source>
        <translation>Listen</translation>
    </message>
    <message>
        <source>Kutudaki notaları çalar</source>
        <translation>Plays the notes in the box</translation>
    </message>
    <message>
        <source>Şarkı seçin</source>
        <translation>Choose a song</translation>
    </message>
    <message>
        <source>notica.txt bulunamadı</source>
        <translation>notica.txt not found</translation>
    </message>
    <message>
        <source>notica.txt okunamadı</source>
        <translation>notica.txt cannot be read</translation>
    </message>
    <message>
        <source>notica.txt içinde şarkı yok</source>
        <translation>no songs in notica.txt</translation>
    </message>
    <message>
        <source>Çalıcı %1 başlatılamadı (%2): notica dosyasının zenvar_notica ile aynı klasörde bulunduğunu ve çalıştırılabilir olduğunu denetleyin.</source>
        <translation>The player %1 could not be started (%2): check that the file notica lies in the same folder as zenvar_notica and can be run.</translation>
    </message>
    <message>
        <source>Çalıcının terminali %1 başlatılamadı (%2): x-terminal-emulator&apos;ın çalıştığını denetleyin (Debian&apos;da: update-alternatives --config x-terminal-emulator).</source>
        <translation>The player&apos;s terminal %1 could not be started (%2): check that x-terminal-emulator works (on Debian: update-alternatives --config x-terminal-emulator).</translation>
    </message>
    <message>
        <source>Melodiyi kaydet…</source>
        <translation>Save melody…</translation>
    </message>
    <message>
        <source>Nota yazımı</source>
        <translation>Note notation</translation>
    </message>
    <message>
        <source>Melodiyi kaydet</source>
        <translation>Save melody</translation>
    </message>
    <message>
        <source>Ses dosyaları (*.wav *.flac *.ogg)</source>
        <translation>Sound files (*.wav *.flac *.ogg)</translation>
    </message>
    <message>
        <source>Tüm dosyalar (*)</source>
        <translation>All files (*)</translation>
    </message>
    <message>
        <source>tr_TR</source>
        <comment>the locale of the window&apos;s numbers</comment>
        <translation>en_US</translation>
    </message>
    <message>
        <source>Melodi %1 dosyasına kaydedildi (%2 saniye).</source>
        <translation>The melody was saved in %1 (%2 seconds).</translation>
    </message>
    <message>
        <source>Melodi %1 dosyasına kaydedilemedi: %2</source>
        <translation>The melody could not be saved in %1: %2</translation>
    </message>
    <message>
        <source>Notaları harflerle yazın:
c d e f g a b: C&apos;den B&apos;ye notalar (do re mi fa sol la si; a ile b, g&apos;nin üstündedir).
Küçük harf kısa notadır (0,28 s), büyük harf uzun notadır (0,68 s): c C.
# önündeki notayı uzatır (0,17 s daha; diyez değildir): #c.
+ önündeki notayı bir oktav tiz çalar: +c.
p sustur (0,45 s).
Boşluklar hiçbir şeyi değiştirmez.
Kutu en çok 100 karakter alır.
Örnek: cdefgab+c (gam) ya da ccggaaG ffeeddC</source>
        <translation>Write the notes as letters:
c d e f g a b: the notes from C up to B (a and b lie above g).
A lower-case letter is a short note (0.28 s), an upper-case one a long note (0.68 s): c C.
# makes the note after it longer (0.17 s more; it is no sharp): #c.
+ plays the note after it an octave higher: +c.
p is a rest (0.45 s).
Blanks change nothing.
The box holds at most 100 characters.
Example: cdefgab+c (a scale) or ccggaaG ffeeddC</translation>
    </message>
</context>
</TS>
