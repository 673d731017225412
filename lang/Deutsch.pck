Trastelvinor 2.4.1 LangPack
[ver DE]
--- 2026-12-16 Deutsche Übersetzung, die Trastelvinor-Entwickler ---
Datendateien auswählen
Daten laden
Protokoll
Einstellungen:
Geladene Scans
Vertikaler Winkelschritt /gon
Horizontaler Winkelschritt /gon
Dezimaltrennzeichen
Maximale Distanzdifferenz /m
Maximale Distanzkorrektur /m
Punktanzahl für Winkelschritte
Winkelschritte berechnen
Berechnen
Ergebnisse
Berechnungsfortschritt
Geschätzte Zeit:
Verbleibende Zeit:
Vergangene Zeit:
Minimale Anzahl gemittelter Punkte verwenden
Punkte speichern
Schließen
Berechnung der Winkelschritte
Winkelschritt in vertikaler Richtung (in gon):
Winkelschritt in horizontaler Richtung (in gon):
Übernehmen
Keine Dateien ausgewählt.
Fehlerhafte Einstellungen!
Scan : 
Datei : 
Winkelschritte werden berechnet...
Lade Datei Nr. 
Laden abgeschlossen.
Geladene Dateien:
   Anzahl : 
   Punktanzahl          : 
   nicht genutzte Punkte: 
    .. existiert nicht .. 
Berechnung der Winkelschritte:
Punktwolken-Statistik:
Scan            = 
Testpunkte      = 
Min. Punkt-Nr.  = 
Max. Punkt-Nr.  = 
Punkte im Scan  = 
Statistik der Ergebnisse (in gon):
    max     min     mittel  qmittel
Genauigkeitsmerkmale:
(Maximale, minimale und mittlere Werte
der Standardabweichungen und pnum)
Maximum
Minimum
Mittel 
QMittel
Genauigkeitsmerkmale der Ergebnisse:
Maximale, minimale und mittlere Werte der Standardabweichungen und pnum:
        sX/m   sY/m   sZ/m   sD/m   sW/gon  sZe/gon pnum
Minimale Anzahl gemittelter Punkte falsch angegeben!
pnum
Punktanzahl : 
Fertig ...
Nicht genutzte Zeilen : 
Statistik der Anzahl gemittelter Punkte:
  Trastelvinor v2.4.1; 2011. Mehrkernversion. Kern(e): 
Verwendete Prozessoranzahl
Trastelvinor LangPack continued
Abbrechen
Laden abgebrochen; die zuvor geladenen Scans bleiben.
Berechnung abgebrochen; die bisherigen Ergebnisse bleiben.
Berechnung der Winkelschritte abgebrochen.
Die Dateiliste weicht von den geladenen Scans ab. Zuerst die gelisteten Dateien laden? (Nein: mit den jetzt geladenen Scans weiterarbeiten.)
Geladen: %1
Geladen: noch nichts
Ergebnisse von: %1
Ergebnisse: noch keine
Die Liste ist noch nicht geladen: Daten laden liest sie.
Scandateien
Text X Y Z [I]
Alle Dateien
&Datei
&Hilfe
Beenden
Kurzanleitung
Über
Speichern
Kopieren
Trastelvinor %1 mittelt wiederholte terrestrische Laserscans eines Standpunkts.
Copyright 2026 Die Trastelvinor-Entwickler. Alle Rechte vorbehalten.
Erstellt mit Qt %1, läuft auf Qt %2 (Qt wird unter der GNU LGPL Version 3 verwendet).
1. Datendateien auswählen (Strg+O) wählt die Scans eines Standpunkts, oder ziehen Sie die Dateien auf das Hauptfenster. Die erste Datei ist der Referenzscan.
2. Daten laden XYZ (Strg+L) liest Textzeilen "X Y Z", Daten laden XYZI (Strg+Umschalt+L) Zeilen "X Y Z I" (Meter, der Standpunkt im Ursprung); PTS-, PTX-, E57- und LAS-Dateien werden an Inhalt oder Endung erkannt. Der Baum zeigt, was gelesen wurde, das Protokoll die Ladeübersicht.
3. Die Winkelschritte sind die Winkel des Scanners zwischen benachbarten Punkten, in gon: 6 mm auf 10 m sind etwa 0,038 gon. Winkelschritte berechnen schätzt sie aus dem Referenzscan; Übernehmen trägt sie ein.
4. Maximale Distanzdifferenz (m): wie weit die Distanz eines Partners von der des Referenzpunkts abweichen darf. Maximale Distanzkorrektur (m): wie weit eine Distanz vom Mittel abweichen darf, bevor sie als Ausreißer wegfällt.
5. Berechnen (Strg+R) mittelt jeden Referenzpunkt mit seinen Partnern in den anderen Scans. Abbrechen oder Esc beendet das Laden oder eine Berechnung; die zuvor geladenen Scans bleiben, die Ergebnisse vor einer Berechnung werden für sie aufgegeben.
6. Punkte speichern (Strg+S) schreibt die gemittelten Punkte in einem von acht Textformaten, als PLY oder als E57, auf Wunsch nur die aus mindestens einer Mindestzahl von Punkten (pnum) gemittelten.
7. Protokoll (Strg+P) zeigt die Berichte des Ladens, der Berechnung und der Winkelschritte (ihre Zeile "QMittel" ist das quadratische Mittel); dort lassen sie sich speichern oder kopieren. Einstellungen, Sprache, Ordner und Fensterlagen bleiben für den nächsten Start.
Die Scandateien eines Standpunkts wählen (Strg+O); die erste ist der Referenzscan. Auf dieses Fenster gezogene Dateien kommen zur Liste hinzu.
Liest die gelisteten Dateien (Strg+L); Textzeilen enthalten X Y Z in Metern, der Standpunkt im Ursprung; PTS-, PTX-, E57- und LAS-Dateien werden gelesen, wie sie sind.
Liest die gelisteten Dateien (Strg+Umschalt+L); Textzeilen enthalten X Y Z I, I die Intensität; PTS-, PTX-, E57- und LAS-Dateien werden gelesen, wie sie sind.
Zeigt das Protokoll: Ladeübersicht, Statistik der Berechnung, Bericht der Winkelschritte (Strg+P).
Die Sprache der Fenster: eingebautes Englisch oder ein *.pck-Paket neben dem Programm. Rechtsklick: die aktiven Texte als act_lang.pck exportieren.
Die zu ladenden Dateien, der Referenzscan zuerst. Entf oder die rechte Maustaste nimmt Dateien aus der Liste.
Der vertikale Winkelschritt des Scanners in gon: der Zenitwinkel zwischen benachbarten Punkten. 6 mm auf 10 m sind etwa 0,038 gon; Winkelschritte berechnen schätzt ihn.
Der horizontale Winkelschritt des Scanners in gon: der Richtungswinkel zwischen benachbarten Punkten. 6 mm auf 10 m sind etwa 0,038 gon; Winkelschritte berechnen schätzt ihn.
Das Dezimaltrennzeichen der Scandateien und des Exports: . oder ,
In Metern: die größte Differenz zwischen der Distanz eines Partners und der des Referenzpunkts; ein weiter entfernter Punkt ist kein Partner. Vorgabe 10 m.
In Metern: die größte Abweichung einer Distanz vom Mittel; eine größere fällt als Ausreißer weg. Üblich das 2- bis 3-fache des Streckenrauschens, z. B. 0,020 m.
Wie viele zufällige Punkte des Referenzscans Winkelschritte berechnen untersucht: mehr Punkte geben eine stabilere Schätzung und dauern länger.
Wie viele Prozessoren die Berechnung nutzt; die Ergebnisse sind bei jeder Anzahl gleich.
Schätzt die Winkelschritte aus den nächsten Nachbarn zufälliger Referenzpunkte und prüft sie wie eine Berechnung.
Mittelt jeden Punkt des Referenzscans mit den Punkten der anderen Scans, die in derselben Richtung gemessen wurden (Strg+R).
Zeigt die Exportansicht der letzten Berechnung wieder.
Beendet die laufende Arbeit (Esc); die zuvor geladenen Scans bleiben, eine abgebrochene Berechnung hinterlässt keine Ergebnisse.
Das Format des Exports: eines von acht Textformaten (welche Werte, in welcher Reihenfolge, mit welchem Trennzeichen), PLY oder E57.
Nur die Punkte exportieren, die aus mindestens so vielen Punkten (pnum) gemittelt wurden, z. B. 2.
Schreibt die gemittelten Punkte im gewählten Format in eine Datei: ein Textformat, PLY oder E57 (Strg+S).
Zurück zum Hauptfenster; Ergebnisse zeigt diese Ergebnisse wieder.
Überträgt die geschätzten Schritte in die Schrittfelder des Hauptfensters.
Schreibt das Protokoll in eine Textdatei.
Kopiert das Protokoll oder seinen markierten Teil in die Zwischenablage.
%1: der Referenzscan enthält keinen verwendbaren Punkt.
%1: enthält keinen verwendbaren Punkt; kein Referenzpunkt findet darin einen Partner.
1 Zeile
%1 Zeilen
%1 mit Zahlen in Exponentenform (erste: Zeile %2); der Exponent wird als eigene Zahl gelesen: schreiben Sie die Zahlen ohne Exponent
%1 mit Zahlen, die "%3" enthalten (erste: Zeile %2); sie werden dort geteilt: wählen Sie "%3" als Dezimaltrennzeichen
%1 mit Buchstaben zwischen den Zahlen (erste: Zeile %2) (ein Kopf, "nan", eine Einheit); die Ziffern darum werden als Zahlen gelesen
%1 mit weniger Zahlen, als das Format liest (erste: Zeile %2); sie werden nicht genutzt: werden hier X Y Z-Zeilen als X Y Z I gelesen?
%1 mit mehr Zahlen, als das Format liest (erste: Zeile %2); der Rest jeder Zeile entfällt: werden hier X Y Z I-Zeilen als X Y Z gelesen?
%4 Wagenrückläufe beenden keine Zeile (erste: Zeile %2); die getrennten Zeilen laufen zusammen: wandeln Sie die Zeilenenden in LF oder CR LF um
die Daten enden an einem Strg-Z (erste: Zeile %2), doch danach folgt mehr; dieser Rest wird nicht gelesen
Der vertikale Winkelschritt ist nicht größer als 0: kein Punkt wird einen Partner finden.
Der horizontale Winkelschritt ist nicht größer als 0: kein Punkt wird einen Partner finden.
Die maximale Distanzdifferenz ist nicht größer als 0: kein Punkt wird einen Partner finden.
%1 ist die Scandatei %2: der Export würde sie ersetzen.
%1 existiert. Ersetzen?
Weniger als 1 % der Referenzpunkte fanden einen Partner: die Winkelschritte oder die Distanzgrenzen passen wohl nicht zu diesen Scans.
Karte des gemittelten Scans
Karte
Gezeigter Wert:
Ans Fenster anpassen
Als PNG speichern
Rad: zoomen. Ziehen: verschieben. Der Punkt unter dem Mauszeiger wird hier gezeigt.
Richtung %1 gon   Zenit %2 gon   Distanz %3 m   pnum %4
sD %5 m   sW %6 gon   sZe %7 gon   sI %8   Intensität %9
Richtung %1 gon   Zenit %2 gon   kein Punkt
Zellen je Farbe:
(%1 Zellen ohne Punkt)
Die geladenen Scans sind nicht die der letzten Berechnung: keine Karte.
%1 kann nicht geschrieben werden: %2
PNG-Bilder (*.png)
pnum: gemittelte Punkte
sD: Standardabweichung der Distanz
sW: Standardabweichung der Richtung
sZe: Standardabweichung des Zenitwinkels
sI: Standardabweichung der Intensität
intensity: gemittelte Intensität
distance: gemittelte Distanz
dD: gemittelte minus Referenzdistanz
Zeigt den gemittelten Scan als Bild über Richtung und Zenitwinkel: wo die Punkte Partner fanden und wo das Rauschen hoch ist.
Punkte in der Lage des Referenzscans
Schreibt die Punkte mit der Lage des Referenzscans (E57-Pose, PTX-Matrix) ins gemeinsame System; ohne bleiben sie im System des Scanners.
Schritte des Scannerrasters (in Gon):
Rasterschritte und Schätzung weichen um mehr als das Doppelte ab:
die nächsten Punkte liegen auf einer Achse; nehmen Sie die des Rasters.
   Intensität      : 
Standpunkt X Y Z (LAS) 
Für Dateien ohne Standpunkt (LAS): X Y Z des Standpunkts in Metern, vor der Richtungsberechnung abgezogen und im Export wieder addiert; leer: der Ursprung.
Der Standpunkt braucht drei Zahlen X Y Z, oder nichts.
Skala von, bis (leer: 1. bis 99. Perzentil)
Die Skala braucht zwei Zahlen, die erste kleiner als die zweite, oder keine.
Berechnung abgeschlossen.
Berechnung abgebrochen; die Ergebnisse davor wurden für sie aufgegeben: für Ergebnisse erneut berechnen.
Datei %1 beschädigt.
%1: "%2" ist keine Zahl.
Die maximale Distanzkorrektur darf nicht negativ sein.
Aus der Liste entfernen
Liste leeren
Die Berichte des Ladens, der Berechnung und der Winkelschritte. Im Winkelschrittbericht ist die Zeile "QMittel" das quadratische Mittel (die Wurzel aus dem Mittel der Quadrate).
Ein Pixel je Schritt
Eine Bildzelle je Winkelschritt auf jeder Achse, wie die Kommandozeile zeichnet; aus: die Zellen sind im Winkel quadratisch, der feinere Schritt entscheidet.
%1 mit weniger Zahlen, als das Format liest (erste: Zeile %2); sie werden nicht genutzt
%1 mit mehr Zahlen, als das Format liest (erste: Zeile %2); der Rest jeder Zeile entfällt
, feste Skala
, wenigste bis meiste
, 1. bis 99. Perzentil
keine Werte
alle %1
kein Punkt
keine Zahl
W ringsum ab %1 gon waagrecht, Ze %2 bis %3 gon senkrecht
W %1 bis %2 gon waagrecht, Ze %3 bis %4 gon senkrecht
1 Pixel: %1 x %2 gon
Geladen. Die Scans brauchen am Stück etwa %1, mehr als die %2, die das Programm nutzen darf: sie werden in Sektoren gemittelt, mit Arbeitsdateien in %3.
Geladen. Die Scans werden wie verlangt in Sektoren gemittelt, mit Arbeitsdateien in %1.
Die Winkelschrittberechnung braucht die Scans im Speicher, und diese wurden für eine Berechnung in Sektoren auf die Platte gelegt. Laden Sie den Referenzscan allein (oder geben Sie dem Programm mit --memory mehr Speicher), um seine Schritte zu schätzen.
Geladen; in Sektoren (%1 nötig, %2 erlaubt).
Geladen; in Sektoren, wie verlangt.
