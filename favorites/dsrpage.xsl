<?xml version="1.0" encoding="windows-1252"?>
<!-- Pages of the downloaded Duskrotor server list (dsrdservers.xml). Parameters: group (0 all
     servers, 1 public, 2 private), groupTitle, joinurl (join page prefix, the rid follows),
     gendate, gameType (ALL or a short play-mode code without "&"). Field names of the service's
     list differ between releases, so each column takes the first attribute that is present.
     Servers send their game type as a code ("DM", "S&D") or a long name ("Deathmatch",
     "Search & Destroy"), in any case: the table below maps both to the code of the page. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:rp="urn:rallypoint:dsrpage" exclude-result-prefixes="rp">
  <xsl:output method="html" encoding="windows-1252" indent="yes"/>

  <xsl:param name="group" select="'0'"/>
  <xsl:param name="groupTitle" select="'Gridmoor Games'"/>
  <xsl:param name="joinurl" select="''"/>
  <xsl:param name="gendate" select="''"/>
  <xsl:param name="gameType" select="'ALL'"/>

  <xsl:variable name="upper" select="'ABCDEFGHIJKLMNOPQRSTUVWXYZ'"/>
  <xsl:variable name="lower" select="'abcdefghijklmnopqrstuvwxyz'"/>

  <!-- Group 0 lists every server; the others list their own group. -->
  <xsl:variable name="inGroup" select="/serverlist/server[$group = '0' or @group = $group]"/>

  <!-- Game types: the code of each page and every spelling that means it, upper-cased, without
       blanks, "&", "-", "/" and "_". -->
  <rp:types>
    <rp:type code="COOP"><rp:n>COOP</rp:n><rp:n>COOPERATIVE</rp:n></rp:type>
    <rp:type code="DM"><rp:n>DM</rp:n><rp:n>DEATHMATCH</rp:n></rp:type>
    <rp:type code="TDM"><rp:n>TDM</rp:n><rp:n>TEAMDEATHMATCH</rp:n></rp:type>
    <rp:type code="KOTH"><rp:n>KOTH</rp:n><rp:n>KINGOFTHEHILL</rp:n></rp:type>
    <rp:type code="TKOTH"><rp:n>TKOTH</rp:n><rp:n>TEAMKINGOFTHEHILL</rp:n></rp:type>
    <rp:type code="CTF"><rp:n>CTF</rp:n><rp:n>CAPTURETHEFLAG</rp:n></rp:type>
    <rp:type code="SD"><rp:n>SD</rp:n><rp:n>SEARCHDESTROY</rp:n><rp:n>SEARCHANDDESTROY</rp:n></rp:type>
    <rp:type code="AD"><rp:n>AD</rp:n><rp:n>ATTACKDEFEND</rp:n><rp:n>ATTACKANDDEFEND</rp:n></rp:type>
    <rp:type code="FB"><rp:n>FB</rp:n><rp:n>FLAGBALL</rp:n></rp:type>
  </rp:types>
  <xsl:variable name="types" select="document('')/xsl:stylesheet/rp:types/rp:type"/>

  <!-- The page code of a server's game type; an unknown type shows as sent, upper-cased. -->
  <xsl:template name="gametype">
    <xsl:param name="s"/>
    <xsl:variable name="sent" select="string(($s/@gametype | $s/@gt | $s/@type | $s/@mode)[1])"/>
    <xsl:variable name="key" select="translate(translate($sent, '&amp; -/_', ''), $lower, $upper)"/>
    <xsl:variable name="code" select="$types[rp:n = $key]/@code"/>
    <xsl:choose>
      <xsl:when test="$code"><xsl:value-of select="$code"/></xsl:when>
      <xsl:otherwise><xsl:value-of select="translate($sent, $lower, $upper)"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="/">
    <html>
      <head>
        <meta http-equiv="Pragma" content="no-cache"/>
        <title>Rallypoint: <xsl:value-of select="$groupTitle"/></title>
        <style type="text/css">
          body { background: #000000; color: #FFFFFF; font-family: sans-serif; }
          a { color: #FFFF00; }
          table { border-collapse: collapse; width: 100%; }
          th { text-align: left; border-bottom: 1px solid #808080; }
          td { padding: 2px 8px 2px 0; vertical-align: top; }
          .players { font-size: smaller; color: #C0C0C0; }
          .nav { text-align: center; margin: 8px; }
        </style>
      </head>
      <body>
        <h2 align="center">Rallypoint: <xsl:value-of select="$groupTitle"/></h2>
        <div class="nav">
          <a href="dsrpage0.htm">All games</a> |
          <a href="dsrpage1AD.htm">A&amp;D</a> |
          <a href="dsrpage1CTF.htm">CTF</a> |
          <a href="dsrpage1DM.htm">DM</a> |
          <a href="dsrpage1FB.htm">FB</a> |
          <a href="dsrpage1SD.htm">S&amp;D</a> |
          <a href="dsrpage1TKOTH.htm">TKOTH</a> |
          <a href="dsrpage1TDM.htm">TDM</a> |
          <a href="dsrpage2.htm">Private games</a>
        </div>
        <xsl:variable name="shown" select="$inGroup"/>
        <table>
          <tr><th>GAME</th><th>TYPE</th><th>PLAYERS</th><th>MAP</th><th>ADDRESS</th></tr>
          <xsl:for-each select="$shown">
            <xsl:variable name="type">
              <xsl:call-template name="gametype"><xsl:with-param name="s" select="."/></xsl:call-template>
            </xsl:variable>
            <xsl:if test="$gameType = 'ALL' or $type = $gameType">
              <tr>
                <td>
                  <a href="{$joinurl}{@rid}">
                    <xsl:choose>
                      <xsl:when test="string((@name | @hostname | @servername)[1]) != ''">
                        <xsl:value-of select="(@name | @hostname | @servername)[1]"/>
                      </xsl:when>
                      <xsl:otherwise>Server <xsl:value-of select="@rid"/></xsl:otherwise>
                    </xsl:choose>
                  </a>
                </td>
                <td><xsl:value-of select="$type"/></td>
                <td>
                  <xsl:choose>
                    <xsl:when test="string(@numplayers) != ''"><xsl:value-of select="@numplayers"/></xsl:when>
                    <xsl:otherwise><xsl:value-of select="count(p)"/></xsl:otherwise>
                  </xsl:choose>
                  <xsl:if test="(@maxplayers | @maxp | @slots)[1]">/<xsl:value-of select="(@maxplayers | @maxp | @slots)[1]"/></xsl:if>
                  <xsl:if test="p">
                    <div class="players">
                      <xsl:for-each select="p"><xsl:value-of select="@name"/><xsl:if test="position() != last()">, </xsl:if></xsl:for-each>
                    </div>
                  </xsl:if>
                </td>
                <td><xsl:value-of select="(@mapname | @map | @mission)[1]"/></td>
                <td>
                  <xsl:value-of select="@ip"/>
                  <xsl:if test="string((@hostport | @port)[1]) != ''">:<xsl:value-of select="(@hostport | @port)[1]"/></xsl:if>
                </td>
              </tr>
            </xsl:if>
          </xsl:for-each>
        </table>
        <p align="center"><font size="-2">Generated <xsl:value-of select="$gendate"/> - Brought to you by Rallypoint</font></p>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
