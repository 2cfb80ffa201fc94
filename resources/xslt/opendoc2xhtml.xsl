<?xml version="1.0" encoding="UTF-8"?>
<!--
  OpenDocument text documents and spreadsheets to one HTML page.

  Applied to the package's content.xml. The named styles and the document's
  metadata are read from the extracted styles.xml and meta.xml, whose paths
  arrive as parameters; nothing else is read. Pictures are referenced under their package paths
  (Pictures/...), relative to the output file, beside which they are
  extracted.

  Parameters (each one an XPath expression):
    stylesFileURL    path of the extracted styles.xml, as a string
    metaFileURL      path of the extracted meta.xml, as a string
    isHtml, isPackageFormat, targetBaseURL, sourceBaseURL, targetURL
                     accepted and not needed: the output is always HTML, the
                     input may also be a single-file document (office:document)
                     and every link to a picture is relative.
-->
<xsl:stylesheet version="1.0"
  xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
  xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  exclude-result-prefixes="office">

  <xsl:include href="odf-common.xsl"/>

  <xsl:output method="html" encoding="UTF-8" indent="no"/>

  <xsl:param name="isHtml"/>
  <xsl:param name="isPackageFormat"/>
  <xsl:param name="targetBaseURL"/>
  <xsl:param name="sourceBaseURL"/>
  <xsl:param name="targetURL"/>
  <xsl:param name="metaFileURL"/>
  <xsl:param name="stylesFileURL"/>

  <xsl:variable name="content" select="/office:document-content | /office:document"/>

  <!-- Only the files named by the caller are read; an empty name reads nothing. -->
  <xsl:variable name="styles-root" select="/office:document | document(string($stylesFileURL))/office:document-styles"/>
  <xsl:variable name="meta-root" select="/office:document | document(string($metaFileURL))/office:document-meta"/>

  <xsl:variable name="scaled" select="boolean($content/office:body/office:presentation | $content/office:body/office:drawing)"/>
  <xsl:variable name="css-external" select="false()"/>

  <xsl:template match="/">
    <xsl:call-template name="html-page"/>
  </xsl:template>

</xsl:stylesheet>
