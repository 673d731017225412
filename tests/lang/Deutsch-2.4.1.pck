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
