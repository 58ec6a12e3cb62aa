<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_GB">
<context>
    <name>TestTranslations</name>
    <message>
        <source>Hello</source>
        <translation>Hello</translation>
    </message>
    <message>
        <source>Sidewalk</source>
        <translation>Pavement</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Colour</translation>
    </message>
</context>
</TS>
