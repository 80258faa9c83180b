<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>vessa::launcher::TLauncherMainWindow</name>
    <message>
        <source>launcher.about.title</source>
        <translation>About Didorur Online</translation>
    </message>
    <message>
        <source>launcher.about.text</source>
        <comment>%1 first year, %2 current year, %3 and %4 link to the LGPL v3 text, %5 and %6 link to the framework's source</comment>
        <translation>&lt;p&gt;&lt;b&gt;Didorur Online Launcher&lt;/b&gt;&lt;/p&gt;
&lt;p&gt;Copyright &#xa9; %1&#x2013;%2 Vaderiz GmbH. All rights reserved.&lt;/p&gt;
&lt;p&gt;This launcher uses the Qt toolkit, which is licensed under the
GNU Lesser General Public License version 3: &lt;a href=&quot;%3&quot;&gt;%4&lt;/a&gt;&lt;/p&gt;
&lt;p&gt;The source code of the Qt toolkit is available at
&lt;a href=&quot;%5&quot;&gt;%6&lt;/a&gt;&lt;/p&gt;</translation>
    </message>
</context>
</TS>
