<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>TranslationsTest</name>
    <message>
        <source>Quit Tokavane</source>
        <translation>Tokavane beenden</translation>
    </message>
</context>
</TS>
