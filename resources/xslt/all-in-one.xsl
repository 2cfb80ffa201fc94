<?xml version="1.0" encoding="UTF-8"?>
<!--
  Presentations to HTML, and a presentation's styles.xml to CSS.

  Applied to the joined document made by catenate.xsl (flat:package holding
  meta, styles and content), it writes one HTML page with one section per
  slide: the slide is drawn to scale with its master page's background and
  shapes, its text boxes in document order, the title as a heading, and the
  speaker notes below it. The page takes the rules of the named styles and of
  the master pages from "ooo-default.css" beside it.

  Applied to styles.xml alone (office:document-styles), it writes that CSS
  text: the rules of the default, named and master-page styles.

  Also accepts a plain content.xml or a single-file document (office:document).
  Parameter isHtml is accepted and not needed.
-->
<xsl:stylesheet version="1.0"
  xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
  xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:flat="urn:x-lantrel:flat:1"
  exclude-result-prefixes="office flat">

  <xsl:include href="odf-common.xsl"/>

  <!-- HTML serialisation: CSS output is plain text without "<", ">" or "&". -->
  <xsl:output method="html" encoding="UTF-8" indent="no"/>

  <xsl:param name="isHtml"/>

  <xsl:variable name="content" select="/flat:package/office:document-content | /office:document-content | /office:document"/>
  <xsl:variable name="styles-root" select="/flat:package/office:document-styles | /office:document-styles | /office:document"/>
  <xsl:variable name="meta-root" select="/flat:package/office:document-meta | /office:document"/>

  <!-- Slides are drawn to scale; a document that is not a presentation flows. -->
  <xsl:variable name="scaled" select="not($content) or boolean($content/office:body/office:presentation | $content/office:body/office:drawing)"/>
  <xsl:variable name="css-external" select="$scaled and boolean(/flat:package/office:document-styles)"/>

  <xsl:template match="/">
    <xsl:choose>
      <xsl:when test="office:document-styles">
        <xsl:call-template name="styles-part-css"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="html-page"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

</xsl:stylesheet>
