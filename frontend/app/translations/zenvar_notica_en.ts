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
</context>
</TS>
